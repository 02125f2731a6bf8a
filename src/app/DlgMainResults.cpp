// What a finished check changes: its target, the rows, the error log, the status bar, the
// notification-area icon, and the alert mail.
#include "app/DlgMain.h"
#include "app/ErrorLogViewer.h"
#include "history/HistoryText.h"
#include "listview/TargetListCtrl.h"
#include "monitor/CheckVerdict.h"
#include "monitor/ErrorLog.h"
#include "monitor/ResultRules.h"
#include "targets/TextServices.h"

#include <QLabel>

#include <iostream>

std::shared_ptr<TargetInfo> DlgMain::CheckedRow(const DlgCom& probe) const {
    std::shared_ptr<TargetInfo> row = probe.Row().lock();
    // Changed to another address or port meanwhile: another target now.
    if (row &&
        (row->m_address != probe.m_target.m_address || row->m_port != probe.m_target.m_port)) {
        row.reset();
    }
    return row;
}

void DlgMain::OnCheckDone(DlgCom* probe) {
    // The result goes to the row that was checked (a copy of it elsewhere in the list is a
    // target of its own); when that row is gone, nothing of the result stays but its record.
    const std::shared_ptr<TargetInfo> row = CheckedRow(*probe);
    if (HoldIfNotChecked(*probe, row.get())) {
        delete probe;
        return;
    }
    const int result = probe->Result();
    const Time64 resultTime = Now();
    RecordResult(*probe); // first: a mail wait must not keep it from the file
    const HttpResult outcome = probe->Outcome();
    const std::string key = TargetKey(probe->m_target.m_address, probe->m_target.m_port);
    const std::string failure = FailureReason(outcome, probe->Expectations(), m_dateFormat);
    const std::string reason =
        !failure.empty() ? failure : DescribeReason(outcome.outcome, outcome.code);
    AlertBook::Verdict verdict;
    AlertPolicy::Outcome said;
    bool mailDue = false;
    if (row) {
        verdict = m_alerts.OnResult(
            key, result != 0, probe->StartMs() != 0 ? probe->StartMs() : NowMs(), NowMs(), reason);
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
        if ((verdict.quiet || said.quietMail) && IsMailDue(entry)) {
            // A failure the operator knows of, or one of a flapping target, takes its mail's
            // turn without a mail.
            entry.m_mailRemaining = entry.m_mailCounter;
        }
        mailDue = IsMailDue(entry);
        m_listCtrl->Refresh(m_targets);
        SelectNextTarget();
    }
    // Said before any mail exchange, which can take many seconds.
    UpdateAlertDisplays();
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
        line->ready = !mailDue && !(row && said.flappingMail && row->m_mailCounter > 0);
        m_pendingLog.push_back(line);
    }
    const bool snoozed = m_alerts.SnoozedUntil(key, NowMs()).has_value();
    if (mailDue) {
        SendAlertMail(row, key, MailFactsOf(key, reason), resultTime, line);
    } else if (row && said.flappingMail && row->m_mailCounter > 0) {
        // Instead of the failure mails that would follow: one mail that it flaps.
        line->mail = ExchangeMail(MakeMailSetup(), MakeFlappingMessage(m_dateFormat, resultTime,
                                                                       *row, *said.flappingMail,
                                                                       MailFactsOf(key, reason)));
        line->ready = true;
        NoteMailOutcome({key}, *line->mail);
    }
    WritePendingLog();
    if (row && verdict.recovered && verdict.mailed && m_alerts.RecoveryMail() && !snoozed &&
        !said.quietMail) {
        SendRecoveryMail(*row, verdict.outageStartMs, NowMs() - verdict.outageStartMs);
    }
    delete probe;
}

void DlgMain::WritePendingLog() {
    while (!m_pendingLog.empty() && m_pendingLog.front()->ready) {
        const PendingLogLine& line = *m_pendingLog.front();
        const std::string text =
            line.recovery ? MakeRecoveryLogLine(m_dateFormat, line.time, line.target, *line.mail)
            : line.mail
                ? MakeErrorLogLine(m_dateFormat, line.time, line.target, *line.mail, line.failure)
                : MakeErrorLogLine(m_dateFormat, line.time, line.target, "", {}, line.failure);
        AppendErrorLog(GetErrorLogPath(m_programFolder), text);
        m_pendingLog.pop_front();
    }
}

QString DlgMain::StatusText() const {
    return m_statusText->text();
}

MailSetup DlgMain::MakeMailSetup() {
    MailSetup setup;
    setup.folder = m_programFolder;
    setup.program = m_services.mailProgram;
    setup.wait = [this](unsigned ms) { return Wait(ms); };
    setup.launch = m_services.launch;
    setup.now = [this] { return Now(); };
    return setup;
}

int DlgMain::SendMail(TargetInfo& target) {
    return ExchangeMail(
               MakeMailSetup(),
               MakeMailMessage(m_dateFormat, Now(), target,
                               MailFactsOf(TargetKey(target.m_address, target.m_port), {})))
        .result;
}

void DlgMain::OnViewErrorLog() {
    const std::string path = GetErrorLogPath(m_programFolder);
    // Where nothing opens text files, the log is shown here: a menu item never does nothing.
    m_services.openFile(path, [this, path] { ShowErrorLog(path); });
}

void DlgMain::ShowErrorLog(const std::string& path) {
    if (!m_errorLogViewer) {
        m_errorLogViewer = new ErrorLogViewer(QString::fromStdString(path), this);
    }
    m_errorLogViewer->show();
    m_errorLogViewer->raise();
    m_errorLogViewer->activateWindow();
}

void DlgMain::OnMailSettings() {
    m_services.launch(m_services.mailProgram, {}, m_programFolder);
}

void DlgMain::RefreshExpectations() {
    if (!m_expectations.Refresh() || m_expectations.Problem() == m_expectationsNotice) {
        return;
    }
    m_expectationsNotice = m_expectations.Problem();
    if (!m_expectationsNotice.empty()) {
        // Said once where it is seen; the targets it names are checked as far as it can be read.
        const std::string text =
            std::string(ExpectationsFile::FILE_NAME) + ": " + m_expectationsNotice;
        std::cerr << "quorvil: " << text << std::endl;
        m_trayIcon.ShowBalloon(LoadResString(102), text, {}, TrayIcon::Urgency::LASTING,
                               TrayIcon::Channel::NEWS);
    }
}

void DlgMain::NoteCheckWarning(const std::string& key, const TargetInfo& target,
                               const DlgCom& probe, bool failed, const std::string& failure) {
    const HttpResult outcome = probe.Outcome();
    ExpectationFacts& facts = m_checkFacts[key];
    facts.failure = failure;
    if (outcome.certificate) {
        // A renewal seen goes into the target's history; its first sight in a run does not,
        // or every start would note it again.
        if (facts.certificate && facts.certificate->sha256 != outcome.certificate->sha256) {
            NoteInJournalOf(key, "new " + CertificateText(*outcome.certificate, m_dateFormat));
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
        m_trayIcon.ShowBalloon("Warning", text, {}, TrayIcon::Urgency::NORMAL,
                               TrayIcon::Channel::WARNING);
    }
}
