// This computer's own trouble. Checks it could not make are held back instead of counted, on
// the evidence of the whole run of each check (see HoldBook); what holds them is said per
// target, and a pause is never silent. After a sleep a failed check is tried once more before
// it counts. A clock that is set moves what was measured with it, and does not stop the checks.
#include "alerts/AlertWords.h"
#include "engine/Monitor.h"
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
// Held targets are judged again on every change announced, and at the latest this often.
constexpr TimeMs REJUDGE_MS = 30000;
} // namespace

bool Monitor::HoldIfNotChecked(const DlgCom& probe, TargetInfo* row) {
    const auto signsSeen = m_runSigns.find(&probe);
    RunSigns run = signsSeen == m_runSigns.end() ? RunSigns{} : signsSeen->second;
    m_runSigns.erase(&probe);
    const bool failed = probe.Result() != 0;
    const HttpResult outcome = probe.Outcome();
    const auto durationMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(outcome.duration).count();
    if (failed && WasFrozen(durationMs, HttpTotalTimeoutMs())) {
        // Unknown, not failed: asked again at once.
        RecordResult(probe, HttpOutcome::NOT_CHECKED);
        AskAgainAt(row, Now());
        return true;
    }
    if (m_services.signs && row) {
        const TargetInfo& target = probe.m_target;
        CheckFacts facts;
        facts.address = target.m_address;
        facts.resolved = outcome.address;
        facts.failed = failed;
        facts.outcome = outcome.outcome;
        facts.run = std::move(run);
        facts.nowMs = SteadyMs();
        facts.intervalMs = TimeMs(target.m_interval) * MS_PER_MINUTE;
        const Judgement judgement =
            m_holds.OnCheck(TargetKey(target.m_address, target.m_port),
                            {target.m_address, target.m_port, target.m_note, {}}, std::move(facts),
                            Desktop(), *m_services.signs, NowMs());
        ReleaseHeld(m_holds.TakeReleased());
        if (judgement.verdict != OfflineVerdict::CHECKED) {
            HoldTarget(probe, row, judgement);
            return true;
        }
    }
    return RetryAfterResume(probe, row);
}

void Monitor::HoldTarget(const DlgCom& probe, TargetInfo* row, const Judgement& judgement) {
    const bool portal = judgement.verdict == OfflineVerdict::PORTAL;
    RecordResult(probe, portal ? HttpOutcome::NOT_CHECKED_PORTAL : HttpOutcome::NOT_CHECKED);
    HoldTargetResult(*row, Now());
    emit TargetsChanged();
    SelectNextTarget();
    emit DisplaysChanged();
}

// Shortly after a resume the network may not be back yet: a failure then is tried once more,
// when the desktop reports a connection or the while is over, and that try is the check.
bool Monitor::RetryAfterResume(const DlgCom& probe, TargetInfo* row) {
    const std::string key = TargetKey(probe.m_target.m_address, probe.m_target.m_port);
    const bool secondTry = m_retrying.erase(key) > 0;
    if (secondTry || probe.Result() == 0 || !m_services.bootMs) {
        return false;
    }
    const TimeMs left = m_retryUntilBootMs - m_services.bootMs();
    if (left <= 0 || !AskAgainAt(row, Now() + static_cast<Time64>((left + 999) / 1000))) {
        return false;
    }
    m_retrying.insert(key);
    return true;
}

// A check that says nothing: its target keeps what it had and is asked again then. False when
// the target is gone.
bool Monitor::AskAgainAt(TargetInfo* row, Time64 when) {
    if (!row) {
        return false;
    }
    TargetInfo& entry = *row;
    entry.m_status = entry.m_prevStatus;
    entry.m_nextUpdate = when;
    emit TargetsChanged();
    SelectNextTarget();
    return true;
}

void Monitor::OnResumed() {
    if (m_services.bootMs) {
        m_retryUntilBootMs = m_services.bootMs() + RETRY_WINDOW_MS;
    }
}

// Every tick, before the scheduler looks for the next target.
void Monitor::WatchThisComputer() {
    if (m_services.bootMs) {
        // Where no service says so, a resume shows as a tick long overdue.
        const TimeMs boot = m_services.bootMs();
        if (m_lastTickBootMs && boot - *m_lastTickBootMs > RESUME_GAP_MS) {
            OnResumed();
        }
        m_lastTickBootMs = boot;
    }
    if (const auto step = m_clockSteps.Look(NowMs(), SteadyMs())) {
        OnClockStepped(*step);
    }
    if (PullInFutureChecks(m_targets, Now()) > 0) {
        emit TargetsChanged();
        SelectNextTarget();
    }
    if (m_holds.AnyHeld() && SteadyMs() >= m_nextRejudgeMs) {
        OnKernelNetworkChanged();
    }
    if (const auto notice = m_holds.Look(SteadyMs())) {
        ShowPauseNotice(*notice);
    }
}

// The wall clock was set: whatever was measured on it moves along, so that each length stays
// what it really was (an outage across the step, a snooze, a pause).
void Monitor::OnClockStepped(TimeMs stepMs) {
    m_alerts.ShiftWall(stepMs);
    FlushAlerts();
    m_holds.ShiftWall(stepMs);
    m_history->ShiftOpenOutages(stepMs);
    for (auto& [key, check] : m_controlChecks) {
        check.sinceMs += stepMs;
    }
    for (DlgCom* probe : m_probes) {
        probe->ShiftStart(stepMs);
    }
    emit DisplaysChanged();
}

// What each check sees while it runs: its way at its start, and at every change announced.
void Monitor::WatchCheckStart(const DlgCom& probe) {
    if (!m_services.signs) {
        return;
    }
    const TargetInfo& target = probe.m_target;
    m_runSigns[&probe].Note(m_holds.CurrentWay(TargetKey(target.m_address, target.m_port),
                                               target.m_address, *m_services.signs),
                            Desktop());
}

void Monitor::OnKernelNetworkChanged() {
    if (!m_services.signs) {
        return;
    }
    const DesktopReport desktop = Desktop();
    for (auto& [probe, run] : m_runSigns) {
        const TargetInfo& target = probe->m_target;
        run.Note(m_holds.CurrentWay(TargetKey(target.m_address, target.m_port), target.m_address,
                                    *m_services.signs),
                 desktop);
    }
    m_nextRejudgeMs = SteadyMs() + REJUDGE_MS;
    if (m_holds.AnyHeld()) {
        ReleaseHeld(m_holds.Release(desktop, *m_services.signs, SteadyMs(), NowMs()));
    }
}

void Monitor::OnDesktopNetworkChanged() {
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
            emit TargetsChanged();
            SelectNextTarget();
        }
    }
    OnKernelNetworkChanged();
    emit DisplaysChanged();
}

// Targets no longer held fall due at once.
void Monitor::ReleaseHeld(const std::vector<std::string>& keys) {
    if (keys.empty()) {
        return;
    }
    const std::set<std::string> released(keys.begin(), keys.end());
    const Time64 now = Now();
    for (auto& target : m_targets) {
        if (target.m_status == STATUS_OFFLINE &&
            released.contains(TargetKey(target.m_address, target.m_port))) {
            target.m_nextUpdate = std::min(target.m_nextUpdate, now);
        }
    }
    emit TargetsChanged();
    SelectNextTarget();
    emit DisplaysChanged();
}

DesktopReport Monitor::Desktop() const {
    if (m_services.desktop) {
        return m_services.desktop();
    }
    return m_systemWatch ? m_systemWatch->Report() : DesktopReport{};
}

// For the status bar and the tray's tip: the whole computer's pause, and one held long.
std::string Monitor::PauseStateText() const {
    std::string text = m_holds.OfflineStateText();
    const std::string longPause = m_holds.LongPauseText(SteadyMs());
    if (!longPause.empty()) {
        // Its first line: the list of targets is the notification's.
        text = longPause.substr(0, longPause.find('\n'));
    }
    return text;
}

void Monitor::ShowPauseNotice(const HoldBook::Notice& notice) {
    emit DisplaysChanged(); // the status bar and the tip say so
    Say({LoadResString(102),
         notice.text,
         {},
         notice.lasting ? NoticeUrgency::LASTING : NoticeUrgency::NORMAL,
         NoticeChannel::PAUSE});
}
