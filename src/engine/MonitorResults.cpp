// What a finished check changes: its target, the error log, the alert state, the notices, the
// alert mail and the history; and what each check expects.
#include "engine/Monitor.h"
#include "history/HistoryText.h"
#include "monitor/CheckVerdict.h"
#include "monitor/ErrorLog.h"
#include "monitor/ResultRules.h"
#include "targets/TextServices.h"
#include "targets/TimeText.h"

#include <algorithm>
#include <iostream>

std::shared_ptr<TargetInfo> Monitor::CheckedRow(const DlgCom& probe) const {
    std::shared_ptr<TargetInfo> row = probe.Row().lock();
    // Changed to another address or port meanwhile: another target now.
    if (row &&
        (row->m_address != probe.m_target.m_address || row->m_port != probe.m_target.m_port)) {
        row.reset();
    }
    return row;
}

void Monitor::OnCheckDone(DlgCom* probe) {
    m_probes.erase(probe);
    const std::unique_ptr<DlgCom> owned(probe);
    if (m_stopped) {
        return;
    }
    // The result goes to the row that was checked (a copy of it elsewhere in the list is a
    // target of its own); when that row is gone, nothing of the result stays but its record.
    const std::shared_ptr<TargetInfo> row = CheckedRow(*probe);
    // Room for one more: a target left overdue by the bound starts now, not at the next tick.
    if (StartOverdue() > 0) {
        emit TargetsChanged();
    }
    UpdateLateness();
    if (HoldIfNotChecked(*probe, row.get())) {
        return;
    }
    const int result = probe->Result();
    const Time64 resultTime = Now();
    RecordResult(*probe);
    const HttpResult outcome = probe->Outcome();
    const std::string key = TargetKey(probe->m_target.m_address, probe->m_target.m_port);
    const std::string failure = FailureReason(outcome, probe->Expectations(), m_view.dateFormat);
    const std::string reason =
        !failure.empty() ? failure : DescribeReason(outcome.outcome, outcome.code);
    AlertBook::Verdict verdict;
    AlertPolicy::Outcome said;
    bool mailDue = false;
    const bool wasFlapping = m_policy.IsFlapping(key);
    if (row) {
        verdict = m_alerts.OnResult(key, result != 0,
                                    probe->StartMs() != 0 ? probe->StartMs() : NowMs(), NowMs(),
                                    reason, wasFlapping);
        SaveAlerts();
        if (verdict.began) {
            if (const auto until = m_alerts.SnoozedUntil(key, NowMs())) {
                // A snooze set before the outage is part of its story.
                NoteInJournalOf(key, "began while snoozed until " + WhenText(*until));
            }
        }
        TargetInfo& entry = *row;
        UpdateTargetResult(entry, result, Now());
        NoteCheckWarning(key, entry, *probe, result != 0, failure);
        said = m_policy.OnResult(
            key, {entry.m_address, entry.m_port, entry.m_note, reason}, result != 0, SteadyMs(),
            verdict.recovered ? std::optional<TimeMs>(NowMs() - verdict.outageStartMs)
                              : std::nullopt);
        if (result == 0 && wasFlapping && !m_policy.IsFlapping(key) &&
            m_alerts.EndAcknowledgement(key)) {
            verdict.acknowledgeEnded = true; // it settled answering: the flapping is over
        }
        if (verdict.acknowledgeEnded) {
            NoteInJournalOf(key, "acknowledgement ended: answers again");
        }
        if ((verdict.quiet || said.quietMail) && IsMailDue(entry)) {
            // A failure the operator knows of, or one of a flapping target, takes its mail's
            // turn without a mail.
            entry.m_mailRemaining = entry.m_mailCounter;
        }
        mailDue = IsMailDue(entry);
        SelectNextTarget();
        emit TargetsChanged();
    }
    const bool flappingMail = row && said.flappingMail && row->m_mailCounter > 0;
    emit DisplaysChanged();
    ShowAlertOutcome(said);
    // The log keeps the order of the results, whatever order the mail exchanges end in: this
    // line waits for the earlier ones, and for its own mail's note.
    std::shared_ptr<PendingLogLine> line;
    if (result != 0) {
        line = std::make_shared<PendingLogLine>();
        // From the probe's copy: the target may have been changed or deleted meanwhile.
        line->target = probe->m_target;
        line->time = resultTime;
        line->failure = failure;
        line->ready = !mailDue && !flappingMail;
        m_pendingLog.push_back(line);
    }
    const bool snoozed = m_alerts.SnoozedUntil(key, NowMs()).has_value();
    if (mailDue) {
        SendAlertMail(row, key, MailFactsOf(key, reason), resultTime, line);
    } else if (flappingMail) {
        // Instead of the failure mails that would follow: one mail that it flaps. A check that
        // answered has no line of its own to carry its note.
        SendMessage(MakeFlappingMessage(m_view.dateFormat, resultTime, *row, *said.flappingMail,
                                        MailFactsOf(key, reason)),
                    [this, key, line](const MailOutcome& mail) {
                        if (line) {
                            line->mail = mail;
                            line->ready = true;
                        }
                        NoteMailOutcome({key}, mail);
                        WritePendingLog();
                    });
    }
    WritePendingLog();
    if (row && verdict.recovered && verdict.mailed && m_alerts.RecoveryMail() && !snoozed &&
        !said.quietMail) {
        SendRecoveryMail(*row, verdict.outageStartMs, NowMs() - verdict.outageStartMs);
    }
}

void Monitor::WritePendingLog() {
    while (!m_pendingLog.empty() && m_pendingLog.front()->ready) {
        const PendingLogLine& line = *m_pendingLog.front();
        const int format = m_view.dateFormat;
        const std::string text =
            line.recovery ? MakeRecoveryLogLine(format, line.time, line.target, *line.mail)
            : line.mail ? MakeErrorLogLine(format, line.time, line.target, *line.mail, line.failure)
            : !line.leftOut.empty()
                ? MakeErrorLogLine(format, line.time, line.target, MAIL_NOTE_LEFT_OUT,
                                   line.leftOut, line.failure)
                : MakeErrorLogLine(format, line.time, line.target, "", {}, line.failure);
        AppendErrorLog(GetErrorLogPath(m_programFolder), text);
        m_pendingLog.pop_front();
    }
}

void Monitor::RefreshExpectations() {
    if (!m_expectations.Refresh()) {
        return;
    }
    // Targets held for want of a reading are due at once when it can be had.
    bool released = false;
    const Time64 now = Now();
    for (TargetInfo& target : m_targets) {
        if (target.m_status == STATUS_UNREAD &&
            !m_expectations.HeldReason(ExpectationsKey(target.m_address, target.m_port))) {
            target.m_nextUpdate = std::min(target.m_nextUpdate, now);
            released = true;
        }
    }
    if (released) {
        SelectNextTarget();
        emit TargetsChanged();
    }
    if (m_expectations.Problem() == m_expectationsNotice) {
        return;
    }
    m_expectationsNotice = m_expectations.Problem();
    if (!m_expectationsNotice.empty()) {
        // Said once where it is seen; the targets it names are checked as far as it can be read.
        const std::string text =
            std::string(ExpectationsFile::FILE_NAME) + ": " + m_expectationsNotice;
        std::cerr << "quorvil: " << text << std::endl;
        Say({LoadResString(102), text, {}, NoticeUrgency::LASTING, NoticeChannel::NEWS});
    }
}

const std::map<std::string, CheckExpectations>& Monitor::AllExpectations() {
    RefreshExpectations();
    return m_expectations.Map();
}

std::vector<CheckExpectations> Monitor::ExpectationsOfRows(const std::vector<int>& rows) {
    RefreshExpectations();
    std::vector<CheckExpectations> expectations;
    for (int row : rows) {
        if (row >= 0 && static_cast<std::size_t>(row) < m_targets.size()) {
            const TargetInfo& target = m_targets[static_cast<std::size_t>(row)];
            expectations.push_back(
                m_expectations.Of(ExpectationsKey(target.m_address, target.m_port)));
        }
    }
    return expectations;
}

void Monitor::NoteCheckWarning(const std::string& key, const TargetInfo& target,
                               const DlgCom& probe, bool failed, const std::string& failure) {
    const HttpResult outcome = probe.Outcome();
    ExpectationFacts& facts = m_checkFacts[key];
    facts.failure = failure;
    if (outcome.certificate) {
        // A renewal seen goes into the target's history; its first sight in a run does not,
        // or every start would note it again.
        if (facts.certificate && facts.certificate->sha256 != outcome.certificate->sha256) {
            NoteInJournalOf(key, "new " + CertificateText(*outcome.certificate, m_view.dateFormat));
        }
        facts.certificate = outcome.certificate;
    }
    const bool warned = !m_warnings.TextOf(key).empty();
    const auto warning =
        failed ? std::nullopt : WarningOf(outcome, probe.Expectations(), NowMs() / MS_PER_SECOND);
    const bool say = m_warnings.OnCheck(key, warning);
    if (warned && !warning && !failed) {
        NoteInJournalOf(key, "warning ended");
    }
    if (say) {
        NoteInJournalOf(key, "warning: " + warning->text);
        std::string text = target.m_address + ":" + target.m_port;
        if (!target.m_note.empty()) {
            text += " " + target.m_note;
        }
        text += ": " + warning->text;
        if (warning->serverError) {
            text += ". To count it as down, give it the statuses that are up (Edit > Modify, "
                    "Statuses: 200-399).";
        }
        // One notification replaces the last of its kind: it names every warning said that
        // still holds, the newest first, rather than dropping the others'.
        std::erase_if(m_warningsSaid, [&](const auto& said) {
            return said.first == key || m_warnings.TextOf(said.first).empty();
        });
        m_warningsSaid.insert(m_warningsSaid.begin(), {key, text});
        std::string all;
        const std::size_t shown = std::min(m_warningsSaid.size(), MAX_NAMED_FAILURES);
        for (std::size_t i = 0; i < shown; ++i) {
            all += (i ? "\n" : "") + m_warningsSaid[i].second;
        }
        if (m_warningsSaid.size() > shown) {
            all += "\nand " + std::to_string(m_warningsSaid.size() - shown) + " more";
        }
        Say({m_warningsSaid.size() == 1 ? "Warning" : std::to_string(m_warningsSaid.size()) +
                                                          " warnings",
             all, {}, NoticeUrgency::NORMAL, NoticeChannel::WARNING});
    }
}

void Monitor::RecordResult(const DlgCom& probe, std::optional<HttpOutcome> instead) {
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

// Once a second the results go to the file and those who show them are told; every few seconds
// a small step of upkeep.
void Monitor::FlushHistory() {
    m_history->Flush();
    if (++m_historyTicks % HISTORY_UPKEEP_TICKS == 0) {
        m_history->Maintain();
    }
    if (!m_recordedSinceFlush.empty()) {
        emit HistoryWritten(std::exchange(m_recordedSinceFlush, {}));
    }
}

void Monitor::NoteInJournal(const TargetInfo& target, const std::string& text) {
    NoteInJournalOf(TargetKey(target.m_address, target.m_port), text);
}

void Monitor::NoteInJournalOf(const std::string& key, const std::string& text) {
    const auto nul = key.find('\0');
    m_history->AddNote(key.substr(0, nul), key.substr(nul + 1), {NowMs(), text});
    m_recordedSinceFlush.insert(key); // its History window shows it
}

std::string Monitor::ToolTipOf(const TargetInfo& target) {
    const int format = m_view.dateFormat;
    const auto time = [format](TimeMs t) { return FormatTime(format, t / MS_PER_SECOND); };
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
        return tip;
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
                tip.append("\n").append(CertificateText(*facts->second.certificate, format));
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
    return tip;
}
