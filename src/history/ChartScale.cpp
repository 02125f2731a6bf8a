/*
 * Works out where axis ticks go, given a range and a limit on their number. TimeTicks takes the
 * finest step of a fixed table that fits the limit, rounds the start down to a round local time
 * and walks on from there, labelling the ticks inside the range. ScaleFor climbs through steps of
 * 1, 2 and 5 times a power of ten until few enough of them cover the highest value. Neither keeps
 * state between calls, but the ticks depend on the process's time zone.
 */
#include "history/ChartScale.h"

#include "targets/TimeText.h"

#include <array>
#include <cmath>
#include <ctime>

namespace {
std::tm Local(TimeMs t) {
    const std::time_t seconds = static_cast<std::time_t>(t / MS_PER_SECOND);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

TimeMs FromLocal(std::tm local) {
    // -1 lets mktime decide whether summer time holds on that date. A flag carried over from the
    // tick before would be an hour out once the walk crosses a clock change.
    local.tm_isdst = -1;
    return static_cast<TimeMs>(std::mktime(&local)) * MS_PER_SECOND;
}

std::string Format(const std::tm& local, const char* pattern) {
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, pattern, &local));
}

// The day and the month in the order of the user's format, the year where it is wanted.
const char* DatePattern(int dateFormat, bool year, bool day) {
    switch (dateFormat) {
    case FORMAT_YMD:
        return day ? (year ? "%Y/%m/%d" : "%m/%d") : "%Y/%m";
    case FORMAT_DMY:
        return day ? (year ? "%d/%m/%Y" : "%d/%m") : "%m/%Y";
    default:
        return day ? (year ? "%m/%d/%Y" : "%m/%d") : "%m/%Y";
    }
}

enum class Unit { MINUTE, HOUR, DAY, MONTH };
struct Step {
    Unit unit;
    int count;
};
} // namespace

std::vector<TimeTick> TimeTicks(TimeMs fromMs, TimeMs toMs, int dateFormat, int maxTicks) {
    std::vector<TimeTick> ticks;
    if (toMs <= fromMs || maxTicks < 2) {
        return ticks;
    }
    constexpr std::array<Step, 17> STEPS = {{{Unit::MINUTE, 5},
                                             {Unit::MINUTE, 10},
                                             {Unit::MINUTE, 15},
                                             {Unit::MINUTE, 30},
                                             {Unit::HOUR, 1},
                                             {Unit::HOUR, 2},
                                             {Unit::HOUR, 3},
                                             {Unit::HOUR, 6},
                                             {Unit::HOUR, 12},
                                             {Unit::DAY, 1},
                                             {Unit::DAY, 2},
                                             {Unit::DAY, 7},
                                             {Unit::DAY, 14},
                                             {Unit::MONTH, 1},
                                             {Unit::MONTH, 2},
                                             {Unit::MONTH, 3},
                                             {Unit::MONTH, 6}}};
    const auto lengthOf = [](Step s) {
        return s.unit == Unit::MINUTE ? s.count * MS_PER_MINUTE
               : s.unit == Unit::HOUR ? s.count * MS_PER_HOUR
               : s.unit == Unit::DAY ? s.count * MS_PER_DAY
                                     : s.count * 30 * MS_PER_DAY;
    };
    // Stands when no step fits, so a very long range can get more than maxTicks ticks.
    Step step = STEPS.back();
    for (const Step s : STEPS) {
        // The division rounds down, and n whole steps can hold n + 1 ticks, so n must stay below
        // maxTicks. For a day and 8 ticks, 3 hours gives 8 and is refused; 6 hours gives 4.
        if ((toMs - fromMs) / lengthOf(s) < maxTicks) {
            step = s;
            break;
        }
    }
    const bool crossesYear = Local(fromMs).tm_year != Local(toMs).tm_year;
    // The first round time at or after fromMs, then on by whole steps in local time.
    std::tm t = Local(fromMs);
    t.tm_sec = 0;
    if (step.unit == Unit::MINUTE) {
        t.tm_min -= t.tm_min % step.count;
    } else if (step.unit == Unit::HOUR) {
        t.tm_min = 0;
        t.tm_hour -= t.tm_hour % step.count;
    } else {
        t.tm_min = 0;
        t.tm_hour = 0;
        if (step.unit == Unit::MONTH) {
            t.tm_mday = 1;
            t.tm_mon -= t.tm_mon % step.count;
        } else if (step.count == 7 || step.count == 14) {
            // tm_wday is 0 on Sunday, so this goes back 0 days from a Monday, 2 from a Wednesday
            // and 6 from a Sunday. mktime carries a day below 1 into the month before.
            t.tm_mday -= (t.tm_wday + 6) % 7; // weeks begin on Mondays
        }
    }
    for (int i = 0; i < 400; ++i) {
        const TimeMs at = FromLocal(t);
        if (at >= toMs) {
            break; // the range's end has no tick: a day ends where it began
        }
        if (at >= fromMs) {
            const std::tm local = Local(at);
            std::string label;
            if (step.unit == Unit::MINUTE || step.unit == Unit::HOUR) {
                // Midnight says which day begins.
                label = local.tm_hour == 0 && local.tm_min == 0
                            ? Format(local, DatePattern(dateFormat, crossesYear, true))
                            : Format(local, "%H:%M");
            } else {
                label =
                    Format(local, DatePattern(dateFormat, crossesYear || step.unit == Unit::MONTH,
                                              step.unit != Unit::MONTH));
            }
            ticks.push_back({at, label});
        }
        if (step.unit == Unit::MINUTE) {
            t.tm_min += step.count;
        } else if (step.unit == Unit::HOUR) {
            t.tm_hour += step.count;
        } else if (step.unit == Unit::DAY) {
            t.tm_mday += step.count;
        } else {
            t.tm_mon += step.count;
        }
        // A field past its range is carried over: 18:00 plus 6 hours is hour 24, which becomes
        // 0:00 of the next day.
        t = Local(FromLocal(t)); // normalised
        if (step.unit == Unit::DAY || step.unit == Unit::MONTH) {
            t.tm_hour = 0; // a day's start whatever summer time did
        }
    }
    return ticks;
}

ValueScale ScaleFor(double highest, int maxSteps) {
    ValueScale scale;
    // Put as a negation so that NaN gets the default scale too.
    if (!(highest > 0)) {
        return scale;
    }
    // The largest power of ten not above highest / maxSteps. For 730 in 5 steps it is 100: that
    // needs 8 steps, 200 needs 4, so the top is 800.
    double power = std::pow(10.0, std::floor(std::log10(highest / maxSteps)));
    for (;; power *= 10) {
        for (const double m : {1.0, 2.0, 5.0}) {
            const double step = m * power;
            // The small subtraction keeps a quotient that rounding left just above a whole number
            // from costing a further step.
            const double steps = std::ceil(highest / step - 1e-9);
            if (steps <= maxSteps) {
                scale.step = step;
                scale.top = steps * step;
                scale.decimals =
                    step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
                return scale;
            }
        }
    }
}
