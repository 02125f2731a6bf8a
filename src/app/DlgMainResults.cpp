// What a finished check changes: its target, the rows, the error log, the status bar, the
// notification-area icon, and the alert mail.
#include "app/DlgMain.h"
#include "app/ErrorLogViewer.h"
#include "history/HistoryText.h"
#include "listview/TargetListCtrl.h"
#include "monitor/ErrorLog.h"
#include "monitor/ResultRules.h"
#include "targets/TextServices.h"

#include <QLabel>

void DlgMain::OnCheckDone(DlgCom* probe) {
    if (HoldIfNotChecked(*probe)) {
        delete probe;
        return;
    }
    const int result = probe->Result();
    RecordResult(*probe); // first: a mail wait must not keep it from the file
    const HttpResult outcome = probe->Outcome();
    const std::string key = TargetKey(probe->m_target.m_address, probe->m_target.m_port);
    const AlertBook::Verdict verdict =
        m_alerts.OnResult(key, result != 0, probe->StartMs() != 0 ? probe->StartMs() : NowMs(),
                          NowMs(), DescribeReason(outcome.outcome, outcome.code));
    SaveAlerts();
    std::string mailNote;
    const int match = FindTarget(m_targets, probe->m_target.m_address, probe->m_target.m_port);
    bool mailDue = false;
    if (match >= 0) {
        TargetInfo& entry = m_targets[static_cast<std::size_t>(match)];
        UpdateTargetResult(entry, result, Now());
        if (verdict.quiet && IsMailDue(entry)) {
            // A failure the operator knows of takes its mail's turn without a mail.
            entry.m_mailRemaining = entry.m_mailCounter;
        }
        mailDue = IsMailDue(entry);
        m_listCtrl->Refresh(m_targets);
        SelectNextTarget();
    }
    // Said before any mail exchange, which can take many seconds.
    UpdateAlertDisplays();
    if (result != 0 && !verdict.quiet) {
        NotifyFailures();
    }
    const bool snoozed = m_alerts.SnoozedUntil(key, NowMs()).has_value();
    if (verdict.recovered && !snoozed) {
        NotifyRecovery(probe->m_target, NowMs() - verdict.outageStartMs);
    }
    if (match >= 0 && mailDue) {
        // The wait lets commands run, Delete among them: hold the entry weakly.
        const auto held = m_targets.Watch(static_cast<std::size_t>(match));
        const int mail = SendMail(m_targets[static_cast<std::size_t>(match)]);
        mailNote = mail == MAIL_OK ? MAIL_NOTE_SENT : MAIL_NOTE_FAILED;
        if (const auto still = held.lock(); still && mail == MAIL_OK) {
            still->m_mailRemaining = still->m_mailCounter;
        }
        if (mail == MAIL_OK) {
            m_alerts.MarkMailed(key);
            SaveAlerts();
        }
        UpdateAlertDisplays(); // the wait let the list change
    }
    if (result != 0) {
        // From the probe's copy: the target may have been changed or deleted meanwhile.
        AppendErrorLog(GetErrorLogPath(m_programFolder),
                       MakeErrorLogLine(m_dateFormat, Now(), probe->m_target, mailNote));
    }
    if (verdict.recovered && verdict.mailed && m_alerts.RecoveryMail() && !snoozed) {
        SendRecoveryMail(probe->m_target, verdict.outageStartMs, NowMs() - verdict.outageStartMs);
    }
    delete probe;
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
    return ::SendMail(MakeMailSetup(), target, m_dateFormat);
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
