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

// The "Update Time" and "Next Update" cells: empty for TIME_NEVER.
std::string GetUpdateTimeText(int formatIndex, const TargetInfo& target);
std::string GetNextUpdateText(int formatIndex, const TargetInfo& target);
