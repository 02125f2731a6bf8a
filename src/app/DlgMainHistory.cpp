// Each check's outcome in the history, the rows' tooltips, and the History windows.
#include "app/DlgMain.h"
#include "app/HistoryWindow.h"
#include "history/HistoryText.h"
#include "listview/TargetListCtrl.h"
#include "monitor/CheckVerdict.h"
#include "targets/TimeText.h"

#include <algorithm>

void DlgMain::RecordResult(const DlgCom& probe, std::optional<HttpOutcome> instead) {
    const HttpResult outcome = probe.Outcome();
    CheckRecord record;
    record.startMs = probe.StartMs() != 0 ? probe.StartMs() : NowMs();
    record.durationMs = static_cast<std::int32_t>(
        std::clamp<std::int64_t>((outcome.duration.count() + 500) / 1000, 0, INT32_MAX));
    record.outcome = instead.value_or(outcome.outcome);
    record.httpStatus = outcome.httpStatus;
    record.curlCode = outcome.code;
    record.intervalMinutes = probe.m_target.m_interval;
    m_history->Record(probe.m_target.m_address, probe.m_target.m_port, record);
    m_recordedSinceFlush.insert(TargetKey(probe.m_target.m_address, probe.m_target.m_port));
    NoteControlCheck(probe.m_target.m_address, probe.m_target.m_port, record);
}

// Once a second the results go to the file and open windows of their targets follow; every
// few seconds a small step of upkeep.
void DlgMain::OnHistoryTimer() {
    m_history->Flush();
    if (++m_historyTicks % HISTORY_UPKEEP_TICKS == 0) {
        m_history->Maintain();
    }
    for (const std::string& key : std::exchange(m_recordedSinceFlush, {})) {
        const auto it = m_historyWindows.find(key);
        if (it != m_historyWindows.end() && it->second) {
            it->second->Refresh();
        }
    }
}

HistoryWindow* DlgMain::HistoryWindowOf(const std::string& address, const std::string& port) const {
    const auto it = m_historyWindows.find(TargetKey(address, port));
    return it == m_historyWindows.end() ? nullptr : it->second.data();
}

void DlgMain::OnHistory() {
    const int row = m_listCtrl->GetFirstSelected();
    if (row < 0 || static_cast<std::size_t>(row) >= m_targets.size()) {
        return;
    }
    const TargetInfo& target = m_targets[static_cast<std::size_t>(row)];
    QPointer<HistoryWindow>& window = m_historyWindows[TargetKey(target.m_address, target.m_port)];
    if (!window) {
        m_history->Flush(); // so that it shows the latest results
        window = new HistoryWindow(
            *m_history, target.m_address, target.m_port, m_services.nowMs,
            [this] { return m_dateFormat; }, this);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

QString DlgMain::TargetToolTip(const TargetInfo& target) {
    const auto time = [this](TimeMs t) { return FormatTime(m_dateFormat, t / MS_PER_SECOND); };
    const std::string& address = target.m_address;
    const std::string& port = target.m_port;
    std::string tip = address;
    tip.append(":").append(port);
    if (!target.m_note.empty()) {
        tip.append(" - ").append(target.m_note);
    }
    // What could not be read whole is not told at all.
    const std::uint64_t failures = m_history->Failures();
    const auto trouble = [&] {
        tip.append("\n").append(HistoryTrouble(m_history->Busy(), m_history->LastFailure()));
        return QString::fromStdString(tip);
    };
    if (const auto last = m_history->LastResult(address, port); !last) {
        if (m_history->Failures() != failures) {
            return trouble();
        }
        tip.append("\nNever checked yet.");
    } else {
        const TimeMs now = NowMs();
        tip.append("\nLast check: ").append(DescribeCheck(*last)).append(" at ");
        tip.append(time(last->startMs));
        const std::string key = TargetKey(address, port);
        if (const auto facts = m_checkFacts.find(key); facts != m_checkFacts.end()) {
            if (!facts->second.failure.empty()) {
                tip.append("\n").append(facts->second.failure);
            }
            if (const std::string warning = m_warnings.TextOf(key); !warning.empty()) {
                tip.append("\nWarning: ").append(warning);
            }
            if (facts->second.certificate) {
                tip.append("\n").append(CertificateText(*facts->second.certificate, m_dateFormat));
            }
        }
        if (const HoldBook::Held* held = m_holds.HeldOf(TargetKey(address, port))) {
            tip.append("\nNot checked since ")
                .append(time(held->sinceWallMs))
                .append(": ")
                .append(held->why);
        }
        const Availability day = m_history->Uptime(address, port, now - MS_PER_DAY, now);
        const Availability week = m_history->Uptime(address, port, now - 7 * MS_PER_DAY, now);
        const auto outage = m_history->LastOutage(address, port);
        if (m_history->Failures() != failures) {
            return trouble();
        }
        tip.append("\nUptime: ").append(DescribeUptime(day)).append(" over 24 hours, ");
        tip.append(DescribeUptime(week)).append(" over 7 days");
        if (!outage) {
            tip.append("\nNo outage recorded.");
        } else {
            tip.append("\nLast outage: began ").append(time(outage->startMs)).append(", ");
            if (outage->endMs) {
                tip.append("lasted ").append(
                    DescribeOutageLength(*outage->endMs - outage->startMs, outage->unobservedMs));
            } else {
                tip.append("ongoing (")
                    .append(DescribeOutageLength(now - outage->startMs, outage->unobservedMs));
                tip.append(" so far)");
            }
            tip.append(", ").append(DescribeReason(outage->reason, outage->curlCode));
        }
    }
    const std::string key = TargetKey(address, port);
    if (const AlertBook::Acknowledgement* ack = m_alerts.AcknowledgementOf(key)) {
        tip.append("\nAcknowledged at ").append(time(ack->atMs));
        if (!ack->comment.empty()) {
            tip.append(": ").append(ack->comment);
        }
    }
    if (const auto until = m_alerts.SnoozedUntil(key, NowMs())) {
        tip.append("\nSnoozed until ").append(time(*until));
    }
    if (const auto mail = m_lastMail.find(key); mail != m_lastMail.end()) {
        tip.append("\nLast alert mail: ").append(time(mail->second.atMs));
        tip.append(mail->second.outcome.Sent() ? ", sent"
                                               : ", not sent: " + mail->second.outcome.reason);
    }
    if (!m_history->Problem().empty()) {
        tip.append("\n").append(HistoryTrouble(m_history->Busy(), m_history->Problem()));
    }
    return QString::fromStdString(tip);
}
