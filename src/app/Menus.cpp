// The main window's commands, its menus and the notification-area icon.
#include "app/Commands.h"
#include "app/DlgAbout.h"
#include "app/DlgMain.h"
#include "listview/TargetListCtrl.h"
#include "targets/TimeText.h"

#include <QAction>
#include <QActionGroup>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMenu>
#include <QMenuBar>
#include <QSystemTrayIcon>

namespace {
// Turns command ids into shared QActions, places them in the menu bar, the tray menu and the
// list's context menu, and carries out the ones chosen. CreateActions has to run before
// CreateMenus, which looks the actions up by id. A triggered action goes to OnCommand, which
// announces the id and then calls the matching handler. Hiding swaps the window for the tray icon,
// and opening swaps them back.
struct CommandText {
    int id;
    const char* text;
};

// ID_HIDE has no entry, so no action is made for it and it reaches OnCommand by other ways than
// these menus.
constexpr CommandText COMMAND_TEXTS[] = {
    {ID_ADD, "&Add"},
    {ID_DELETE, "&Delete"},
    {ID_MODIFY, "&Modify"},
    {ID_RUN, "&Run"},
    {ID_VERSION, "&Version"},
    {ID_OPEN, "&Open"},
    {ID_EXIT, "&Exit"},
    {ID_VIEW_ERROR_LOG, "View &error log"},
    {ID_FORMAT_MDY, "&Month/Date/Year  Hour:Minutes'Seconds"},
    {ID_FORMAT_DMY, "&Date/Month/Year  Hour:Minutes'Seconds"},
    {ID_FORMAT_YMD, "&Year/Month/Date  Hour:Minutes'Seconds"},
    {ID_MAIL_SETTINGS, "&Settings"},
};

// Links each format command to its format index. It is read from id to index when a command runs,
// and from index to check mark in UpdateFormatChecks. Each id must also stand in COMMAND_TEXTS, or
// CreateActions has no action to make checkable.
constexpr std::pair<int, int> FORMAT_COMMANDS[] = {
    {ID_FORMAT_YMD, FORMAT_YMD},
    {ID_FORMAT_MDY, FORMAT_MDY},
    {ID_FORMAT_DMY, FORMAT_DMY},
};

// Hosts of the StatusNotifierItem kind have no double click: their activation is the
// user's click on the icon.
bool TrayHostActivatesOnClick() {
    // The interface is null when there is no session bus; the answer is then false and a double
    // click is needed.
    const auto* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"));
}
} // namespace

// Keep this in step with OnCommand: an id handled there but left out here gets a grayed action,
// unless CreateActions names it itself.
bool DlgMain::HasHandler(int id) const {
    switch (id) {
    case ID_HIDE:
    case ID_VERSION:
    case ID_OPEN:
    case ID_EXIT:
    case ID_FORMAT_YMD:
    case ID_FORMAT_DMY:
    case ID_FORMAT_MDY:
        return true;
    default:
        return false;
    }
}

void DlgMain::CreateActions() {
    for (const auto& [id, text] : COMMAND_TEXTS) {
        auto* action = new QAction(QString::fromUtf8(text), this);
        // A command with no handler in this window is shown grayed.
        action->setEnabled(HasHandler(id) || id == ID_DELETE || id == ID_MODIFY || id == ID_RUN);
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
        m_actions[id] = action;
    }
    // An action group is exclusive by default, so checking one format unchecks the others.
    auto* formats = new QActionGroup(this);
    for (const auto& [id, index] : FORMAT_COMMANDS) {
        m_actions[id]->setCheckable(true);
        formats->addAction(m_actions[id]);
    }
}

void DlgMain::CreateMenus() {
    // Called for both the View menu and the list menu. Both submenus hold the same three actions,
    // so their check marks cannot differ.
    auto addFormatMenu = [this](QMenu* parent) {
        QMenu* formats = parent->addMenu(QStringLiteral("Date/Time &Format"));
        formats->addActions({Action(ID_FORMAT_MDY), Action(ID_FORMAT_DMY), Action(ID_FORMAT_YMD)});
    };

    m_menuBar = new QMenuBar(this);
    m_menuBar->addMenu(QStringLiteral("&File"))->addAction(Action(ID_EXIT));
    m_menuBar->addMenu(QStringLiteral("&Edit"))
        ->addActions({Action(ID_ADD), Action(ID_DELETE), Action(ID_MODIFY), Action(ID_RUN)});
    m_menuBar->addMenu(QStringLiteral("&Mail"))->addAction(Action(ID_MAIL_SETTINGS));
    QMenu* view = m_menuBar->addMenu(QStringLiteral("&View"));
    addFormatMenu(view);
    view->addActions({Action(ID_VIEW_ERROR_LOG), Action(ID_VERSION)});

    m_trayMenu = new QMenu(QStringLiteral("Tasktray"), this);
    m_trayMenu->addAction(Action(ID_OPEN));
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(Action(ID_EXIT));

    m_listMenu = new QMenu(QStringLiteral("Popup"), this);
    m_listMenu->addActions({Action(ID_ADD), Action(ID_DELETE), Action(ID_MODIFY), Action(ID_RUN)});
    m_listMenu->addSeparator();
    addFormatMenu(m_listMenu);
    m_listMenu->addActions({Action(ID_VIEW_ERROR_LOG), Action(ID_VERSION)});
}

void DlgMain::ConnectSignals() {
    connect(m_listCtrl, &TargetListCtrl::ListMenuRequested, this, &DlgMain::OnListMenu);
    connect(m_listCtrl, &TargetListCtrl::DoubleClicked, this, &DlgMain::OnListDoubleClick);
    // The selection model belongs to the list's current model, so the list must have its model
    // before this runs.
    connect(m_listCtrl->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &DlgMain::UpdateButtons);
    // A model reset clears the selection without selectionChanged, so the buttons need this signal
    // as well.
    connect(m_listCtrl->model(), &QAbstractItemModel::modelReset, this, &DlgMain::UpdateButtons);
    if (QSystemTrayIcon* tray = m_trayIcon.Native()) {
        connect(tray, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) { OnTrayActivated(reason); });
    }
}

void DlgMain::OnCommand(int id) {
    // Sent before the handler runs, and also for ids that no case below matches.
    emit CommandRun(id);
    switch (id) {
    case ID_HIDE:
        OnHide();
        break;
    case ID_OPEN:
        OnOpen();
        break;
    case ID_EXIT:
        OnExit();
        break;
    case ID_VERSION:
        OnVersion();
        break;
    default:
        // For example, ID_FORMAT_DMY finds its pair and calls OnFormat(FORMAT_DMY); an id without
        // a pair does nothing more.
        for (const auto& [command, index] : FORMAT_COMMANDS) {
            if (command == id) {
                OnFormat(index);
            }
        }
        break;
    }
}

void DlgMain::UpdateFormatChecks() {
    for (const auto& [id, index] : FORMAT_COMMANDS) {
        // setChecked emits toggled but not triggered, so this does not lead back into OnCommand.
        Action(id)->setChecked(index == m_dateFormat);
    }
}

void DlgMain::OnHide() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_trayIcon.AddIcon();
        hide();
    } else {
        // No notification area to come back from: keep the window within reach.
        showMinimized();
    }
}

void DlgMain::OnOpen() {
    m_trayIcon.DeleteIcon();
    // Brings the window back whether OnHide hid it or minimized it.
    showNormal();
    raise();
    activateWindow();
}

void DlgMain::OnExit() {
    // Queued, so the window closes from the event loop after the command that asked for it has
    // returned.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void DlgMain::OnVersion() {
    DlgAbout about(m_hIcon, this);
    about.exec();
}

void DlgMain::OnFormat(int formatIndex) {
    m_dateFormat = formatIndex;
    // The list keeps its own copy of the format, which must be set before Refresh redraws the
    // rows.
    m_listCtrl->m_dateFormat = formatIndex;
    UpdateFormatChecks();
    m_listCtrl->Refresh(m_targets);
}

void DlgMain::OnListMenu() {
    m_listMenu->exec(QCursor::pos());
}

// A single click (Trigger) opens the window only where the tray host has no double click;
// elsewhere it is ignored and DoubleClick opens it.
void DlgMain::OnTrayActivated(int reason) {
    if (reason == QSystemTrayIcon::DoubleClick ||
        (reason == QSystemTrayIcon::Trigger && TrayHostActivatesOnClick())) {
        PostCommand(ID_OPEN);
    }
}
