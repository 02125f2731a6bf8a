#include "alerts/ClockSteps.h"

#include <cstdint>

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
