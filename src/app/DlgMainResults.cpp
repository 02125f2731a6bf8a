// What a finished check changes: its target, the rows, the error log, the status bar, the
// notification-area icon, and the alert mail.
#include "app/DlgMain.h"
#include "app/ErrorLogViewer.h"
#include "listview/TargetListCtrl.h"
#include "monitor/ErrorLog.h"
#include "monitor/ResultRules.h"
#include "targets/TextServices.h"

#include <QLabel>

void DlgMain::OnCheckDone(DlgCom* probe) {
    if (HoldIfOffline(*probe)) {
        delete probe;
        return;
    }
    const int result = probe->Result();
    RecordResult(*probe); // first: a mail wait must not keep it from the file
    std::string mailNote;
    const int match = FindTarget(m_targets, probe->m_target.m_address, probe->m_target.m_port);
    if (match >= 0) {
        TargetInfo& entry = m_targets[static_cast<std::size_t>(match)];
        UpdateTargetResult(entry, result, Now());
        if (IsMailDue(entry)) {
            // The wait lets commands run, Delete among them: hold the entry weakly.
            const auto held = m_targets.Watch(static_cast<std::size_t>(match));
            const int mail = SendMail(entry);
            mailNote = mail == MAIL_OK ? MAIL_NOTE_SENT : MAIL_NOTE_FAILED;
            if (const auto still = held.lock(); still && mail == MAIL_OK) {
                still->m_mailRemaining = still->m_mailCounter;
            }
        }
        m_listCtrl->Refresh(m_targets);
        SelectNextTarget();
    }
    if (result != 0) {
        // From the probe's copy: the target may have been changed or deleted meanwhile.
        AppendErrorLog(GetErrorLogPath(m_programFolder),
                       MakeErrorLogLine(m_dateFormat, Now(), probe->m_target, mailNote));
    }
    ShowStatusSummary();
    if (result != 0) {
        m_trayIcon.SetIcon(m_hAlertIcon);
        m_trayIcon.ModifyIcon();
        m_trayIcon.ShowBalloon(LoadResString(109), MakeStatusSummary(m_targets));
    }
    if (CountFailingTargets(m_targets) == 0) {
        m_trayIcon.SetIcon(m_hNormalIcon);
        m_trayIcon.ModifyIcon();
    }
    delete probe;
}

void DlgMain::ShowStatusSummary() {
    const std::string offline = m_offlineSince ? " - " + OfflineText(*m_offlineSince) : "";
    m_statusText->setText(QString::fromStdString(MakeStatusSummary(m_targets) + offline));
}

QString DlgMain::StatusText() const {
    return m_statusText->text();
}

int DlgMain::SendMail(TargetInfo& target) {
    MailSetup setup;
    setup.folder = m_programFolder;
    setup.program = m_services.mailProgram;
    setup.wait = [this](unsigned ms) { return Wait(ms); };
    setup.launch = m_services.launch;
    setup.now = [this] { return Now(); };
    return ::SendMail(setup, target, m_dateFormat);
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
