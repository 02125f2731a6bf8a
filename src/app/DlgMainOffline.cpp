// This computer's own trouble. While it is offline, failed checks are held back instead of
// counted; one notification says so and one says when checks resume. A clock set back does
// not stop the checks.
#include "alerts/ClockSteps.h"
#include "app/DlgMain.h"
#include "listview/TargetListCtrl.h"
#include "monitor/ResultRules.h"
#include "targets/TextServices.h"

#include <algorithm>
#include <chrono>
#include <utility>

bool DlgMain::HoldIfOffline(const DlgCom& probe) {
    const auto durationMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(probe.Outcome().duration).count();
    if (probe.Result() != 0 && WasFrozen(durationMs, HttpTotalTimeoutMs())) {
        // Unknown, not failed: the target keeps what it had and is asked again at once.
        RecordResult(probe, HttpOutcome::NOT_CHECKED);
        const int match = FindTarget(m_targets, probe.m_target.m_address, probe.m_target.m_port);
        if (match >= 0) {
            TargetInfo& entry = m_targets[static_cast<std::size_t>(match)];
            entry.m_status = entry.m_prevStatus;
            entry.m_nextUpdate = Now();
            m_listCtrl->Refresh(m_targets);
            SelectNextTarget();
        }
        return true;
    }
    if (probe.Result() == 0 || !m_services.judgeFailure ||
        m_services.judgeFailure(probe.m_target.m_address) != OfflineVerdict::OFFLINE) {
        return false;
    }
    RecordResult(probe, HttpOutcome::NOT_CHECKED);
    const int match = FindTarget(m_targets, probe.m_target.m_address, probe.m_target.m_port);
    if (match >= 0) {
        HoldTargetResult(m_targets[static_cast<std::size_t>(match)], Now());
        m_listCtrl->Refresh(m_targets);
        SelectNextTarget();
    }
    m_offlineAddress = probe.m_target.m_address;
    if (!m_offlineSince) {
        m_offlineSince = Now();
        ShowOfflineState(OfflineText(*m_offlineSince));
    }
    return true;
}

// Every tick, before the scheduler looks for the next target.
void DlgMain::WatchThisComputer() {
    if (PullInFutureChecks(m_targets, Now()) > 0) {
        m_listCtrl->Refresh(m_targets);
        SelectNextTarget();
    }
    WatchOffline();
}

// Once a tick while offline: the held address's route is looked at again (cheap), and when it
// is back the held targets fall due at once; the scheduler takes them one a tick.
void DlgMain::WatchOffline() {
    if (!m_offlineSince || !m_services.judgeFailure ||
        m_services.judgeFailure(m_offlineAddress) == OfflineVerdict::OFFLINE) {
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

void DlgMain::ShowOfflineState(const std::string& notification) {
    UpdateAlertDisplays(); // the status bar and the tip say so
    m_trayIcon.ShowBalloon(LoadResString(102), notification);
}
