#pragma once

#include "targets/TargetInfo.h"

#include <string>

// Date/time format indexes: Year/Month/Date, Month/Date/Year, Date/Month/Year.
inline constexpr int FORMAT_YMD = 0;
inline constexpr int FORMAT_MDY = 1;
inline constexpr int FORMAT_DMY = 2;

// Milliseconds since the epoch: the program's clock.
std::int64_t CurrentTimeMs();

// Local-time display text; empty when the time cannot be shown (negative, never, out of range).
std::string FormatTime(int formatIndex, Time64 time);

// A time to the minute: "15:00" on the day of nowMs, otherwise with its date in the chosen
// format ("12/24/2026 15:00"), so that a time is never read as today's when it is not.
std::string ClockOrDateTime(int formatIndex, std::int64_t ms, std::int64_t nowMs);

// The "Update Time" and "Next Update" cells: empty for TIME_NEVER.
std::string GetUpdateTimeText(int formatIndex, const TargetInfo& target);
std::string GetNextUpdateText(int formatIndex, const TargetInfo& target);
