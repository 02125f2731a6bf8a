// When each target is checked: one watched target, looked at once a second.
#include "app/DlgMain.h"
#include "listview/TargetListCtrl.h"

// The first, in list order, of the targets due soonest; with every target at "never" the
// first target, which is then never due.
void DlgMain::SelectNextTarget() {
    m_nextTarget = m_targets.empty() ? nullptr : &m_targets.front();
    Time64 best = TIME_NEVER;
    for (auto& target : m_targets) {
        if (target.m_nextUpdate < best) {
            m_nextTarget = &target;
            best = target.m_nextUpdate;
        }
    }
}

// At most one check starts per tick, so ticks missed during a pause never pile up.
void DlgMain::OnTimer() {
    EndPassedSnoozes();
    WatchThisComputer();
    ShowAlertOutcome(m_policy.OnTick(SteadyMs())); // gathered alarms, reminders
    if (!m_gathered.empty() && SteadyMs() >= m_gatherDueMs) {
        SendGatheredMail();
    }
    if (!m_nextTarget || !(Now() > m_nextTarget->m_nextUpdate)) {
        return;
    }
    TargetInfo& target = *m_nextTarget;
    auto* probe = new DlgCom(this, m_services.request);
    // Without a thread the target stays pending until it is run or modified again.
    probe->SetRow(m_targets.WatchOf(&target));
    RefreshExpectations(); // edited by hand meanwhile: the next check follows it
    probe->StartCheck(target, NowMs(),
                      m_expectations.Of(ExpectationsKey(target.m_address, target.m_port)));
    WatchCheckStart(*probe);
    target.m_prevStatus = target.m_status;
    target.m_status = STATUS_PENDING;
    target.m_nextUpdate = TIME_NEVER;
    m_listCtrl->Refresh(m_targets);
    SelectNextTarget();
}

void DlgMain::OnRun() {
    m_nextTarget = nullptr;
    const Time64 now = Now();
    for (int row : m_listCtrl->GetSelectedIndices()) {
        if (row >= static_cast<int>(m_targets.size())) {
            break;
        }
        m_targets[static_cast<std::size_t>(row)].m_nextUpdate = now;
    }
    m_listCtrl->Refresh(m_targets);
    SelectNextTarget();
    UpdateButtons();
}
