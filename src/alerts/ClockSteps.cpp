#include "alerts/ClockSteps.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

int PullInFutureChecks(TargetList& targets, Time64 now) {
    int moved = 0;
    for (auto& target : targets) {
        // The interval in seconds as the result rules reckon it.
        const Time64 interval = static_cast<std::uint32_t>(target.m_interval * 60u);
        if (target.m_nextUpdate != TIME_NEVER && target.m_nextUpdate - now > interval) {
            target.m_nextUpdate = now + interval;
            ++moved;
        }
    }
    return moved;
}

std::optional<TimeMs> ClockStepWatch::Look(TimeMs wallMs, TimeMs steadyMs) {
    const TimeMs offset = wallMs - steadyMs;
    const std::optional<TimeMs> before = std::exchange(m_offset, offset);
    // Slow drift (a clock slewed into line) follows from look to look and is never a step.
    if (!before || std::llabs(offset - *before) <= TOLERANCE_MS) {
        return std::nullopt;
    }
    return offset - *before;
}
