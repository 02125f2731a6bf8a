#include "app/DlgMain.h"

#include "app/Commands.h"
#include "app/Pictures.h"
#include "listview/TargetListCtrl.h"
#include "platform/Desktop.h"
#include "platform/ModulePath.h"
#include "platform/PathText.h"
#include "platform/Process.h"
#include "platform/SystemWatch.h"
#include "platform/TempFiles.h"
#include "platform/VxHttp.h"
#include "targets/TextServices.h"
#include "targets/TimeText.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <ctime>

namespace {
// How long after the first show the window manager may still add its frame.
constexpr int FRAME_SETTLE_MS = 2000;
} // namespace

DlgMain::Services DlgMain::DefaultServices() {
    Services services;
    services.nowMs = CurrentTimeMs;
    services.request = HttpCheck;
    services.launch = LaunchDetached;
    services.signs = NetworkSigns{};
    services.bootMs = [] {
        timespec now{};
        clock_gettime(CLOCK_BOOTTIME, &now);
        return TimeMs(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    };
    // The boot clock is never set and counts sleep, as the wall clock does.
    services.steadyMs = services.bootMs;
    services.openFile = [](const std::string& path, std::function<void()> failed) {
        OpenInDesktop(path, QCoreApplication::instance(), std::move(failed));
    };
    // The mail program is installed beside this one.
    services.mailProgram = JoinPath(GetFolderPart(GetModulePath()), "Postvane");
    return services;
}

DlgMain::DlgMain(std::string programFolder, Services services, QWidget* parent)
    : QDialog(parent), m_programFolder(std::move(programFolder)), m_services(std::move(services)),
      m_alerts(m_programFolder),
      m_policy([this](const std::string& key) { return m_alerts.IsQuiet(key, NowMs()); }),
      m_expectations(m_programFolder) {
    // A normal top-level window: task bar entry, minimise box, no maximise box.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    m_hAlertIcon = MakeProgramIcon(true);
    m_hNormalIcon = MakeProgramIcon(false);
    m_hPausedIcon = MakePausedIcon();
    m_hIcon = m_hNormalIcon;
    // Files a cut-short mail exchange or save left behind.
    SweepTempFiles(m_programFolder);
    m_history = std::make_unique<HistoryStore>(m_programFolder, m_services.nowMs);
    OnInitDialog();
}

DlgMain::~DlgMain() {
    // Checks still running are not waited for: their probes go first, so that no result
    // reaches a window that is going away.
    qDeleteAll(findChildren<DlgCom*>(Qt::FindDirectChildrenOnly));
    m_checkTimer.stop();
    m_historyTimer.stop();
    SaveSettings();
    m_targets.clear();
    m_nextTarget = nullptr;
    m_trayIcon.DeleteIcon();
}

void DlgMain::OnInitDialog() {
    setWindowIcon(m_hIcon);
    m_listCtrl = new TargetListCtrl(this);
    LoadSettings();
    setWindowTitle(QString::fromStdString(LoadResString(102)));
    ApplyStoredSize();

    m_statusBar = new QStatusBar(this);
    m_statusText = new QLabel(m_statusBar);
    m_statusBar->addWidget(m_statusText, 1);
    CreateActions();
    CreateMenus();
    LayOutList();

    m_trayIcon.SetWindow(this);
    m_trayIcon.SetCallbackMessage(1027);
    m_trayIcon.SetIcon(m_hIcon);
    m_trayIcon.SetTip(LoadResString(102));
    m_trayIcon.SetMenu(m_trayMenu);

    m_listCtrl->SetupColumns();
    m_listCtrl->SetToolTipSource(
        [this](const TargetInfo& target) { return TargetToolTip(target); });
    LoadAlerts();
    RefreshExpectations();
    ConnectSignals();
    UpdateButtons();
    SelectNextTarget();
    m_listCtrl->m_dateFormat = m_dateFormat;
    UpdateFormatChecks();
    m_listCtrl->Refresh(m_targets);

    m_checkTimer.setInterval(m_services.checkTimerMs);
    connect(&m_checkTimer, &QTimer::timeout, this, &DlgMain::OnTimer);
    m_checkTimer.start();
    m_historyTimer.setInterval(HISTORY_TIMER_MS);
    connect(&m_historyTimer, &QTimer::timeout, this, &DlgMain::OnHistoryTimer);
    m_historyTimer.start();
    connect(&m_keepMinimisedCheck, &QTimer::timeout, this, &DlgMain::KeepMinimised);
    m_systemWatch = new SystemWatch(this);
    connect(m_systemWatch, &SystemWatch::NetworkChanged, this, &DlgMain::OnDesktopNetworkChanged);
    connect(m_systemWatch, &SystemWatch::KernelNetworkChanged, this,
            &DlgMain::OnKernelNetworkChanged);
    connect(m_systemWatch, &SystemWatch::Resumed, this, &DlgMain::OnResumed);
}

bool DlgMain::event(QEvent* event) {
    if (const CheckDoneEvent* done = CheckDoneEvent::From(event)) {
        OnCheckDone(done->Probe());
        return true;
    }
    return QDialog::event(event);
}

void DlgMain::StartHidden() {
    PostCommand(ID_HIDE);
}

void DlgMain::PostCommand(int id) {
    QMetaObject::invokeMethod(
        this, [this, id] { OnCommand(id); }, Qt::QueuedConnection);
}

void DlgMain::done(int result) {
    // Every way out ends here: no check starts any more and a mail wait in progress ends.
    m_checkTimer.stop();
    m_waits.EndAll();
    // The list goes away with the window: its column widths are what the user left them.
    m_listCtrl->CaptureColumnWidths();
    QDialog::done(result);
}

bool DlgMain::Wait(unsigned ms) {
    return m_services.wait ? m_services.wait(ms) && !m_waits.Ended() : m_waits.Wait(ms);
}

void DlgMain::closeEvent(QCloseEvent* event) {
    // Also when hidden in the notification area, where a plain dialog would ignore it.
    event->accept();
    done(QDialog::Rejected);
}

// Enter and Escape never end the monitor: a stray key would stop it without a word. Escape
// hides the window as minimising does; Enter opens the selected targets as a double click does.
void DlgMain::keyPressEvent(QKeyEvent* event) {
    // Enter on the keypad carries the keypad modifier.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        OnListDoubleClick();
        return;
    }
    if (plain && event->key() == Qt::Key_Escape) {
        PostCommand(ID_HIDE);
        return;
    }
    QDialog::keyPressEvent(event);
}

void DlgMain::ApplyStoredSize() {
    // The stored size is the outer one, frame included; before the window manager has
    // framed the window the margins are zero, and FitStoredSizeToFrame corrects it later.
    m_restoredSize = QSize(m_windowWidth, m_windowHeight);
    m_fittedMargins = frameGeometry().size() - size();
    resize((m_restoredSize - m_fittedMargins).expandedTo(QSize(1, 1)));
}

void DlgMain::FitStoredSizeToFrame() {
    if (!m_fittingFrame) {
        return;
    }
    const QSize margins = frameGeometry().size() - size();
    if (margins != m_fittedMargins) {
        m_fittedMargins = margins;
        resize((m_restoredSize - margins).expandedTo(QSize(1, 1)));
    }
}

void DlgMain::CentreOnScreen() {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

// The menu bar on top, the status bar across the bottom, the list between them, never of a
// negative height. No layout manager: it would give the window a minimum size.
void DlgMain::LayOutList() {
    const int menuHeight = m_menuBar->sizeHint().height();
    const int statusHeight = m_statusBar->sizeHint().height();
    m_menuBar->setGeometry(0, 0, width(), menuHeight);
    m_statusBar->setGeometry(0, height() - statusHeight, width(), statusHeight);
    m_listCtrl->setGeometry(0, menuHeight, width(),
                            std::max(0, height() - statusHeight - menuHeight));
}

void DlgMain::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (m_statusBar && m_menuBar) {
        LayOutList();
    }
    if (!isMinimized() && !isMaximized()) {
        m_windowWidth = frameGeometry().width();
        m_windowHeight = frameGeometry().height();
    }
}

void DlgMain::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    FitStoredSizeToFrame();
}

void DlgMain::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        m_fittingFrame = true;
        FitStoredSizeToFrame();
        CentreOnScreen();
        for (int ms : {50, 250, 1000}) {
            QTimer::singleShot(ms, this, [this] { FitStoredSizeToFrame(); });
        }
        QTimer::singleShot(FRAME_SETTLE_MS, this, [this] {
            FitStoredSizeToFrame();
            m_fittingFrame = false;
        });
    }
}

void DlgMain::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) {
        return;
    }
    if (isMinimized() && isVisible()) {
        PostCommand(ID_HIDE);
    } else if (isVisible() && !m_keepMinimised.hasExpired()) {
        QMetaObject::invokeMethod(this, &QWidget::showMinimized, Qt::QueuedConnection);
    }
}
