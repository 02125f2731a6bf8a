// The shell's commands: hiding to the notification area and back, ending, the version
// dialog, the date/time format.
#include "app/Commands.h"
#include "app/DlgAbout.h"
#include "app/DlgMain.h"
#include "listview/TargetListCtrl.h"
#include "monitor/ErrorLog.h"

#include <QSystemTrayIcon>
#include <QWindow>

void DlgMain::ConnectSignals() {
    connect(m_listCtrl, &TargetListCtrl::ListMenuRequested, this, &DlgMain::OnListMenu);
    connect(m_listCtrl, &TargetListCtrl::DoubleClicked, this, &DlgMain::OnListDoubleClick);
    connect(m_listCtrl->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &DlgMain::UpdateButtons);
    connect(m_listCtrl->model(), &QAbstractItemModel::modelReset, this, &DlgMain::UpdateButtons);
    if (QSystemTrayIcon* tray = m_trayIcon.Native()) {
        connect(tray, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) { OnTrayActivated(reason); });
    }
}

void DlgMain::OnHide() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_trayIcon.AddIcon();
        hide();
    } else {
        // No notification area to come back from: keep the window within reach. Some window
        // managers map a window normal at its first showing whatever it asked for, or restore
        // it once more while they settle, at times without telling (Qt still believes it
        // minimised): for a while it is minimised again whenever it is found on the screen.
        if (!isVisible()) {
            m_keepMinimised.setRemainingTime(KEEP_MINIMISED_MS);
            m_keepMinimisedCheck.start(KEEP_MINIMISED_CHECK_MS);
        }
        showMinimized();
    }
}

void DlgMain::KeepMinimised() {
    if (m_keepMinimised.hasExpired()) {
        m_keepMinimisedCheck.stop();
        return;
    }
    const QWindow* window = windowHandle();
    if (!window || !window->isExposed()) {
        return;
    }
    if (isMinimized()) {
        // Qt's idea of the state is stale: leave it first, so that minimising asks anew.
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    showMinimized();
}

void DlgMain::OnOpen() {
    m_keepMinimised.setRemainingTime(0);
    m_keepMinimisedCheck.stop();
    m_trayIcon.DeleteIcon();
    showNormal();
    raise();
    activateWindow();
}

void DlgMain::OnExit() {
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void DlgMain::OnVersion() {
    DlgAbout about(m_hIcon, this);
    about.exec();
}

void DlgMain::OnFormat(int formatIndex) {
    m_listCtrl->m_dateFormat = formatIndex;
    m_engine->SetDateFormat(formatIndex); // the rows are drawn again
    UpdateFormatChecks();
}

void DlgMain::OnViewErrorLog() {
    const std::string path = GetErrorLogPath(ProgramFolder());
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
    m_services.launch(m_services.mailProgram, {}, ProgramFolder());
}

void DlgMain::OnTrayActivated(int reason) {
    // A click brings the window back on every kind of notification area: a StatusNotifierItem
    // host reports it as activation, an XEmbed tray as a press before any double click.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
        PostCommand(ID_OPEN);
    }
}
