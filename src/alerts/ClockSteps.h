#pragma once

// A wall clock that is set (a wrong boot time corrected, a laptop's clock put right) must not
// stop the checks until it catches up again, nor stretch or shrink what Quorvil measures.

#include "history/HistoryTypes.h"
#include "targets/TargetList.h"

#include <optional>

// Targets whose next check lies further ahead than their interval get it one interval from now;
// how many did.
int PullInFutureChecks(TargetList& targets, Time64 now);

// Sees the wall clock being set: between two looks it moved by more than a clock that is
// never set. The step is what the wall clock moved beyond it.
class ClockStepWatch {
public:
    // Less than this is the two clocks' own drift and the time between reading them.
    static constexpr TimeMs TOLERANCE_MS = 2000;
    // The step since the last look; none at the first look and when the clock was not set.
    std::optional<TimeMs> Look(TimeMs wallMs, TimeMs steadyMs);

private:
    std::optional<TimeMs> m_offset; // wall minus steady at the last look
};
