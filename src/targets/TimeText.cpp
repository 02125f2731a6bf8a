/*
 * Turns times into local display text through localtime_r and strftime. CurrentTimeMs and
 * ClockOrDateTime count in milliseconds, while FormatTime and the two cell functions that call it
 * work in seconds, so a clock value must be divided by 1000 before it goes to FormatTime. A time
 * that cannot be shown gives an empty string.
 */
#include "targets/TimeText.h"

#include <chrono>

#include <ctime>

namespace {
const char* PatternOf(int formatIndex) {
    switch (formatIndex) {
    case FORMAT_YMD:
        return "%Y/%m/%d %H:%M'%S";
    case FORMAT_DMY:
        return "%d/%m/%Y %H:%M'%S";
    // FORMAT_MDY and unknown indexes both land here.
    default:
        return "%m/%d/%Y %H:%M'%S";
    }
}
} // namespace

std::int64_t CurrentTimeMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string FormatTime(int formatIndex, Time64 time) {
    if (time < 0) {
        return {};
    }
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm local{};
    // Fails when the year does not fit in tm_year.
    if (localtime_r(&t, &local) == nullptr) {
        return {};
    }
    char buffer[64];
    const std::size_t n = std::strftime(buffer, sizeof buffer, PatternOf(formatIndex), &local);
    return std::string(buffer, n);
}

std::string ClockOrDateTime(int formatIndex, std::int64_t ms, std::int64_t nowMs) {
    const std::time_t when = static_cast<std::time_t>(ms / 1000);
    const std::time_t now = static_cast<std::time_t>(nowMs / 1000);
    std::tm local{};
    std::tm today{};
    // The sign is tested on ms because the division truncates toward zero: -500 ms has already
    // become 0 s.
    if (ms < 0 || localtime_r(&when, &local) == nullptr || localtime_r(&now, &today) == nullptr) {
        return {};
    }
    // Both fields are needed: tm_yday alone would match the same day of another year.
    const bool sameDay = local.tm_year == today.tm_year && local.tm_yday == today.tm_yday;
    const char* pattern = sameDay                     ? "%H:%M"
                          : formatIndex == FORMAT_YMD ? "%Y/%m/%d %H:%M"
                          : formatIndex == FORMAT_DMY ? "%d/%m/%Y %H:%M"
                                                      : "%m/%d/%Y %H:%M";
    char buffer[64];
    const std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &local);
    return std::string(buffer, n);
}

std::string GetUpdateTimeText(int formatIndex, const TargetInfo& target) {
    return target.m_updateTime == TIME_NEVER ? std::string()
                                             : FormatTime(formatIndex, target.m_updateTime);
}

std::string GetNextUpdateText(int formatIndex, const TargetInfo& target) {
    // TIME_NEVER is caught before it could be formatted as a date.
    return target.m_nextUpdate == TIME_NEVER ? std::string()
                                             : FormatTime(formatIndex, target.m_nextUpdate);
}
