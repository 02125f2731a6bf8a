/*
 * Turns check results into a target's status, next check time and mail countdown, and derives
 * failure counts and summary text from them. UpdateTargetResult writes the fields that IsMailDue
 * and IsFailing read, so record a result before asking.
 */
#include "monitor/ResultRules.h"

#include "targets/TextServices.h"

#include <cstdint>

void UpdateTargetResult(TargetInfo& target, int result, Time64 now) {
    target.m_updateTime = now;
    // The interval in seconds is a 32-bit unsigned product, as it always was.
    target.m_nextUpdate = now + static_cast<std::uint32_t>(target.m_interval * 60u);
    target.m_prevStatus = target.m_status;
    if (result != 0) {
        target.m_status = STATUS_NG;
        // Stops at zero, so mail stays due on further failures until a success reloads it: from 3,
        // the third and fourth failures both find it due.
        if (target.m_mailRemaining > 0) {
            --target.m_mailRemaining;
        }
    } else {
        target.m_status = STATUS_OK;
        target.m_mailRemaining = target.m_mailCounter;
    }
}

bool IsMailDue(const TargetInfo& target) {
    // With m_mailCounter 0 a success leaves m_mailRemaining at 0 too, so the first test keeps mail
    // off.
    return target.m_mailCounter > 0 && target.m_mailRemaining == 0;
}

bool IsFailing(const TargetInfo& target) {
    return target.m_status == STATUS_NG ||
           (target.m_status == STATUS_PENDING && target.m_prevStatus == STATUS_NG);
}

int CountFailingTargets(const TargetList& targets, const FailureFilter& counts) {
    int count = 0;
    for (const auto& target : targets) {
        // The empty filter is tested first because calling an empty std::function throws.
        count += IsFailing(target) && (!counts || counts(target)) ? 1 : 0;
    }
    return count;
}

std::string MakeStatusSummary(const TargetList& targets, const FailureFilter& counts) {
    const int failing = CountFailingTargets(targets, counts);
    if (failing > 0) {
        return FormatText("%d ", failing) + LoadResString(110);
    }
    return LoadResString(111);
}

int FindTarget(const TargetList& targets, std::string_view address, std::string_view port) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (targets[i].m_address == address && targets[i].m_port == port) {
            return static_cast<int>(i);
        }
    }
    return -1;
}
