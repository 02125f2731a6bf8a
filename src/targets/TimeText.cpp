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
    if (localtime_r(&t, &local) == nullptr) {
        return {};
    }
    char buffer[64];
    const std::size_t n = std::strftime(buffer, sizeof buffer, PatternOf(formatIndex), &local);
    return std::string(buffer, n);
}

std::string GetUpdateTimeText(int formatIndex, const TargetInfo& target) {
    return target.m_updateTime == TIME_NEVER ? std::string()
                                             : FormatTime(formatIndex, target.m_updateTime);
}

std::string GetNextUpdateText(int formatIndex, const TargetInfo& target) {
    return target.m_nextUpdate == TIME_NEVER ? std::string()
                                             : FormatTime(formatIndex, target.m_nextUpdate);
}
