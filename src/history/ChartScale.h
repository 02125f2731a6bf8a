#pragma once

// Where a chart's axes put their ticks: time at round local times (hours, days, weeks, months)
// and answer times at 1, 2 or 5 times a power of ten.

#include "history/HistoryTypes.h"

#include <string>
#include <vector>

struct TimeTick {
    TimeMs timeMs = 0;
    std::string label;
    bool operator==(const TimeTick&) const = default;
};

// Ticks within [fromMs, toMs), about maxTicks of them at most, labelled in the user's date
// format (FORMAT_YMD, ...) in local time; dates carry the year wherever the range crosses one.
std::vector<TimeTick> TimeTicks(TimeMs fromMs, TimeMs toMs, int dateFormat, int maxTicks = 8);

struct ValueScale {
    double top = 1;  // the axis' end, a whole number of steps
    double step = 1; // 1, 2 or 5 times a power of ten
    int decimals = 0;
};

// A scale from 0 that holds highest in at most maxSteps steps; decimals where the step is
// below one.
ValueScale ScaleFor(double highest, int maxSteps = 5);
