#include "app/DlgMain.h"

#include "app/Commands.h"
#include "app/Pictures.h"
#include "listview/TargetListCtrl.h"
#include "platform/Desktop.h"
#include "platform/ModulePath.h"
#include "platform/PathText.h"
#include "platform/Process.h"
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
    static_cast<Monitor::Services&>(services) = Monitor::DefaultServices();
    services.openFile = [](const std::string& path, std::function<void()> failed) {
        OpenInDesktop(path, QCoreApplication::instance(), std::move(failed));
    };
    return services;
}

DlgMain::DlgMain(std::string programFolder, Services services, QWidget* parent)
    : QDialog(parent), m_services(std::move(services)) {
    // A normal top-level window: task bar entry, minimise box, no maximise box.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    m_hAlertIcon = MakeProgramIcon(true);
    m_hNormalIcon = MakeProgramIcon(false);
    m_hPausedIcon = MakePausedIcon();
    m_hIcon = m_hNormalIcon;
    m_engine = std::make_unique<Monitor>(std::move(programFolder), m_services, this);
    m_engine->SetHasWindow(true);
    m_notifications = std::make_unique<Notifications>(*m_engine);
    m_notifications->SetFallback([this](const Notice& notice) { ShowNoticeOnIcon(notice); });
    OnInitDialog();
}

DlgMain::~DlgMain() {
    SaveSettings();
    m_engine->Stop();
    m_engine->disconnect(this);
    m_trayIcon.DeleteIcon();
    // The views (the list, History windows) go before the monitor whose state they show.
    const QList<QWidget*> views = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    m_listCtrl = nullptr;
    m_statusBar = nullptr;
    m_statusText = nullptr;
    qDeleteAll(views);
    m_notifications.reset();
    m_engine.reset();
}

void DlgMain::OnInitDialog() {
    setWindowIcon(m_hIcon);
    m_listCtrl = new TargetListCtrl(this);
    ConnectEngine();
    // What the file does not hold keeps the window's own defaults.
    m_engine->SetViewSettings(StoredState());
    m_engine->LoadSettings();
    const SettingsData& stored = m_engine->ViewSettings();
    m_windowWidth = stored.windowWidth;
    m_windowHeight = stored.windowHeight;
    m_listCtrl->m_columnWidths = stored.columnWidths;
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
    m_listCtrl->SetQuietSource(
        [this](const TargetInfo& target) { return m_engine->QuietOf(target); });
    ConnectSignals();
    m_listCtrl->m_dateFormat = m_engine->DateFormat();
    UpdateFormatChecks();
    // The settings are read: the monitor starts from them, with its alert state and
    // expectations, and the window shows what it says.
    m_engine->Start();
    UpdateMailChecks();
    UpdateButtons();
    connect(&m_keepMinimisedCheck, &QTimer::timeout, this, &DlgMain::KeepMinimised);
}

// Everything the window shows of its monitor, and what the monitor asks of it.
void DlgMain::ConnectEngine() {
    Monitor* engine = m_engine.get();
    connect(engine, &Monitor::TargetsChanged, this, &DlgMain::ShowTargets);
    connect(engine, &Monitor::RowChanged, this, &DlgMain::ShowRow);
    connect(engine, &Monitor::DisplaysChanged, this, &DlgMain::UpdateAlertDisplays);
    connect(engine, &Monitor::HistoryAsked, this, &DlgMain::OnHistoryAsked);
    connect(engine, &Monitor::HistoryWritten, this, &DlgMain::OnHistoryWritten);
    connect(engine, &Monitor::ShowAsked, this, [this] { PostCommand(ID_OPEN); });
    connect(engine, &Monitor::MailSettingsAsked, this, &DlgMain::OnMailSettings);
    connect(engine, &Monitor::AlertOptionsChanged, this, &DlgMain::UpdateMailChecks);
}

void DlgMain::ShowTargets() {
    m_listCtrl->Refresh(m_engine->m_targets);
}

void DlgMain::ShowRow(int row) {
    if (row >= 0 && static_cast<std::size_t>(row) < m_engine->m_targets.size()) {
        m_listCtrl->UpdateRow(row, m_engine->m_targets[static_cast<std::size_t>(row)]);
    }
}

QString DlgMain::StatusText() const {
    return m_statusText->text();
}

QString DlgMain::TargetToolTip(const TargetInfo& target) {
    return QString::fromStdString(m_engine->ToolTipOf(target));
}

void DlgMain::StartHidden() {
    PostCommand(ID_HIDE);
}

void DlgMain::PostCommand(int id) {
    QMetaObject::invokeMethod(
        this, [this, id] { OnCommand(id); }, Qt::QueuedConnection);
}

void DlgMain::done(int result) {
    // Every way out ends here: no check starts any more, and mail exchanges still open end.
    m_engine->Stop();
    // The list goes away with the window: its column widths are what the user left them.
    m_listCtrl->CaptureColumnWidths();
    QDialog::done(result);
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
