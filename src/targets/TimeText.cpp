#include "targets/TimeText.h"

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

Time64 CurrentTime() {
    return static_cast<Time64>(std::time(nullptr));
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
