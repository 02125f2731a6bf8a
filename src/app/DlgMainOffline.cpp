// This computer's own trouble. While it is offline or behind a login page, checks it could not
// make are held back instead of counted; one notification says so and one says when checks
// resume. After a sleep a failed check is tried once more before it counts. A clock set back
// does not stop the checks.
#include "alerts/ClockSteps.h"
#include "app/DlgMain.h"
#include "listview/TargetListCtrl.h"
#include "monitor/ResultRules.h"
#include "platform/SystemWatch.h"
#include "targets/TextServices.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace {
// A tick that finds the boot clock this far ahead of the last one saw a sleep or a freeze, and
// for this long after a resume a failed check is tried once more.
constexpr TimeMs RESUME_GAP_MS = 30000;
constexpr TimeMs RETRY_WINDOW_MS = 30000;
} // namespace

bool DlgMain::HoldIfNotChecked(const DlgCom& probe) {
    const bool failed = probe.Result() != 0;
    const HttpResult outcome = probe.Outcome();
    const auto durationMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(outcome.duration).count();
    if (failed && WasFrozen(durationMs, HttpTotalTimeoutMs())) {
        // Unknown, not failed: asked again at once.
        RecordResult(probe, HttpOutcome::NOT_CHECKED);
        AskAgainAt(probe, Now());
        return true;
    }
    if (m_services.judge) {
        const OfflineVerdict verdict =
            m_services.judge(probe.m_target.m_address, failed, outcome.outcome, Desktop());
        if (verdict != OfflineVerdict::CHECKED) {
            HoldTarget(probe, verdict);
            return true;
        }
    }
    return RetryAfterResume(probe);
}

void DlgMain::HoldTarget(const DlgCom& probe, OfflineVerdict verdict) {
    const bool portal = verdict == OfflineVerdict::PORTAL;
    RecordResult(probe, portal ? HttpOutcome::NOT_CHECKED_PORTAL : HttpOutcome::NOT_CHECKED);
    const int match = FindTarget(m_targets, probe.m_target.m_address, probe.m_target.m_port);
    if (match >= 0) {
        HoldTargetResult(m_targets[static_cast<std::size_t>(match)], Now());
        m_listCtrl->Refresh(m_targets);
        SelectNextTarget();
    }
    m_offlineAddress = probe.m_target.m_address;
    m_offlineOutcome = probe.Outcome().outcome;
    if (!m_offlineSince) {
        m_offlineSince = Now();
        m_offlinePortal = portal;
        ShowOfflineState(OfflineStateText());
    }
}

// Shortly after a resume the network may not be back yet: a failure then is tried once more,
// when the desktop reports a connection or the while is over, and that try is the check.
bool DlgMain::RetryAfterResume(const DlgCom& probe) {
    const std::string key = TargetKey(probe.m_target.m_address, probe.m_target.m_port);
    const bool secondTry = m_retrying.erase(key) > 0;
    if (secondTry || probe.Result() == 0 || !m_services.bootMs) {
        return false;
    }
    const TimeMs left = m_retryUntilBootMs - m_services.bootMs();
    if (left <= 0 || !AskAgainAt(probe, Now() + static_cast<Time64>((left + 999) / 1000))) {
        return false;
    }
    m_retrying.insert(key);
    return true;
}

// A check that says nothing: its target keeps what it had and is asked again then. False when
// the target is gone.
bool DlgMain::AskAgainAt(const DlgCom& probe, Time64 when) {
    const int match = FindTarget(m_targets, probe.m_target.m_address, probe.m_target.m_port);
    if (match < 0) {
        return false;
    }
    TargetInfo& entry = m_targets[static_cast<std::size_t>(match)];
    entry.m_status = entry.m_prevStatus;
    entry.m_nextUpdate = when;
    m_listCtrl->Refresh(m_targets);
    SelectNextTarget();
    return true;
}

void DlgMain::OnResumed() {
    if (m_services.bootMs) {
        m_retryUntilBootMs = m_services.bootMs() + RETRY_WINDOW_MS;
    }
}

// Every tick, before the scheduler looks for the next target.
void DlgMain::WatchThisComputer() {
    if (m_services.bootMs) {
        // Where no service says so, a resume shows as a tick long overdue.
        const TimeMs boot = m_services.bootMs();
        if (m_lastTickBootMs && boot - *m_lastTickBootMs > RESUME_GAP_MS) {
            OnResumed();
        }
        m_lastTickBootMs = boot;
    }
    if (PullInFutureChecks(m_targets, Now()) > 0) {
        m_listCtrl->Refresh(m_targets);
        SelectNextTarget();
    }
    WatchOffline();
}

void DlgMain::OnDesktopNetworkChanged() {
    if (Desktop().connected) {
        // The network is back: the while is over, and its second tries need not wait for it.
        m_retryUntilBootMs = 0;
        if (!m_retrying.empty()) {
            const Time64 now = Now();
            for (auto& target : m_targets) {
                if (m_retrying.contains(TargetKey(target.m_address, target.m_port))) {
                    target.m_nextUpdate = std::min(target.m_nextUpdate, now);
                }
            }
            m_listCtrl->Refresh(m_targets);
            SelectNextTarget();
        }
    }
    WatchOffline();
}

// While offline, once a tick and whenever the desktop's report changes: the held address is
// judged again (cheap), and when the network is back the held targets fall due at once; the
// scheduler takes them one a tick.
void DlgMain::WatchOffline() {
    if (!m_offlineSince || !m_services.judge ||
        m_services.judge(m_offlineAddress, true, m_offlineOutcome, Desktop()) !=
            OfflineVerdict::CHECKED) {
        return;
    }
    const Time64 since = *std::exchange(m_offlineSince, std::nullopt);
    const Time64 now = Now();
    for (auto& target : m_targets) {
        if (target.m_status == STATUS_OFFLINE) {
            target.m_nextUpdate = std::min(target.m_nextUpdate, now);
        }
    }
    m_listCtrl->Refresh(m_targets);
    SelectNextTarget();
    ShowOfflineState(ResumedText(since));
}

DesktopReport DlgMain::Desktop() const {
    if (m_services.desktop) {
        return m_services.desktop();
    }
    return m_systemWatch ? m_systemWatch->Report() : DesktopReport{};
}

std::string DlgMain::OfflineStateText() const {
    return m_offlineSince ? OfflineText(*m_offlineSince, m_offlinePortal) : std::string();
}

void DlgMain::ShowOfflineState(const std::string& notification) {
    UpdateAlertDisplays(); // the status bar and the tip say so
    m_trayIcon.ShowBalloon(LoadResString(102), notification);
}
