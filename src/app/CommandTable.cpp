// The window's commands in one table, and the menus made from it.
#include "app/Commands.h"
#include "app/DlgMain.h"
#include "listview/TargetListCtrl.h"
#include "targets/TimeText.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>

// Built on the first call and then shared, so pointers to its rows stay valid. The handlers
// capture nothing and get the window as an argument. A row holds the number, the text, the
// handler, when it is enabled, the date format it stands for (-1 for none) and, if it has one, its
// key. A row without a text, like ID_HIDE, gets no action and runs only through OnCommand. In the
// snooze rows the flag is true for all targets and false for the selection, and the "Until..."
// rows pass 0 as the duration. The order of rows does not set the order in the menus.
const std::vector<DlgMain::CommandRow>& DlgMain::CommandTable() {
    using E = Enabling;
    // A command without a handler shows grayed.
    static const std::vector<CommandRow> table = {
        {ID_ADD, "&Add", [](DlgMain& d) { d.OnAdd(); }, E::ALWAYS, -1,
         QKeyCombination(Qt::Key_Insert)},
        {ID_DELETE, "&Delete", [](DlgMain& d) { d.OnDelete(); }, E::WITH_SELECTION, -1,
         QKeyCombination(Qt::Key_Delete)},
        {ID_MODIFY, "&Modify", [](DlgMain& d) { d.OnModify(); }, E::WITH_SELECTION, -1},
        {ID_RUN, "&Run", [](DlgMain& d) { d.OnRun(); }, E::WITH_SELECTION, -1,
         QKeyCombination(Qt::Key_F5)},
        {ID_HIDE, nullptr, [](DlgMain& d) { d.OnHide(); }, E::ALWAYS, -1},
        {ID_VERSION, "&Version", [](DlgMain& d) { d.OnVersion(); }, E::ALWAYS, -1},
        {ID_OPEN, "&Open", [](DlgMain& d) { d.OnOpen(); }, E::ALWAYS, -1},
        {ID_EXPORT_PROMETHEUS, "Export for Prometheus...",
         [](DlgMain& d) { d.OnExportPrometheus(); }, E::ALWAYS, -1},
        {ID_EXIT, "&Exit", [](DlgMain& d) { d.OnExit(); }, E::ALWAYS, -1},
        {ID_VIEW_ERROR_LOG, "View &error log", [](DlgMain& d) { d.OnViewErrorLog(); }, E::ALWAYS,
         -1},
        {ID_FORMAT_YMD, "&Year/Month/Date  Hour:Minutes'Seconds",
         [](DlgMain& d) { d.OnFormat(FORMAT_YMD); }, E::ALWAYS, FORMAT_YMD},
        {ID_FORMAT_DMY, "&Date/Month/Year  Hour:Minutes'Seconds",
         [](DlgMain& d) { d.OnFormat(FORMAT_DMY); }, E::ALWAYS, FORMAT_DMY},
        {ID_FORMAT_MDY, "&Month/Date/Year  Hour:Minutes'Seconds",
         [](DlgMain& d) { d.OnFormat(FORMAT_MDY); }, E::ALWAYS, FORMAT_MDY},
        {ID_MAIL_SETTINGS, "&Settings", [](DlgMain& d) { d.OnMailSettings(); }, E::ALWAYS, -1},
        {ID_HISTORY, "&History", [](DlgMain& d) { d.OnHistory(); }, E::WITH_SELECTION, -1,
         Qt::CTRL | Qt::Key_H},
        {ID_ACKNOWLEDGE, "A&cknowledge...", [](DlgMain& d) { d.OnAcknowledge(); },
         E::WITH_FAILING_SELECTION, -1},
        {ID_SNOOZE_15_MIN, "&15 minutes", [](DlgMain& d) { d.OnSnooze(15 * MS_PER_MINUTE, false); },
         E::WITH_SELECTION, -1},
        {ID_SNOOZE_1_HOUR, "1 &hour", [](DlgMain& d) { d.OnSnooze(MS_PER_HOUR, false); },
         E::WITH_SELECTION, -1},
        {ID_SNOOZE_4_HOURS, "&4 hours", [](DlgMain& d) { d.OnSnooze(4 * MS_PER_HOUR, false); },
         E::WITH_SELECTION, -1},
        {ID_SNOOZE_UNTIL, "&Until...", [](DlgMain& d) { d.OnSnooze(0, false); }, E::WITH_SELECTION,
         -1},
        {ID_END_SNOOZE, "End snoo&ze",
         [](DlgMain& d) { d.Engine().EndSnoozeRows(d.m_listCtrl->GetSelectedIndices()); },
         E::WITH_SELECTION, -1},
        {ID_ACKNOWLEDGE_ALL, "Acknowledge all &failing", [](DlgMain& d) { d.OnAcknowledgeAll(); },
         E::ALWAYS, -1},
        {ID_SNOOZE_ALL_15_MIN, "&15 minutes",
         [](DlgMain& d) { d.OnSnooze(15 * MS_PER_MINUTE, true); }, E::ALWAYS, -1},
        {ID_SNOOZE_ALL_1_HOUR, "1 &hour", [](DlgMain& d) { d.OnSnooze(MS_PER_HOUR, true); },
         E::ALWAYS, -1},
        {ID_SNOOZE_ALL_4_HOURS, "&4 hours", [](DlgMain& d) { d.OnSnooze(4 * MS_PER_HOUR, true); },
         E::ALWAYS, -1},
        {ID_SNOOZE_ALL_UNTIL, "&Until...", [](DlgMain& d) { d.OnSnooze(0, true); }, E::ALWAYS, -1},
        {ID_END_ALL_SNOOZES, "E&nd all snoozes", [](DlgMain& d) { d.Engine().EndEverySnooze(); },
         E::ALWAYS, -1},
        {ID_RECOVERY_MAIL, "Also mail when a target &answers again",
         [](DlgMain& d) { d.OnRecoveryMail(); }, E::ALWAYS, -1},
        {ID_GATHER_MAIL, "&Gather failures into one mail", [](DlgMain& d) { d.OnGatherMail(); },
         E::ALWAYS, -1},
        {ID_REMIND_15_MIN, "Every &15 minutes",
         [](DlgMain& d) { d.OnRemindEvery(15 * MS_PER_MINUTE); }, E::ALWAYS, -1},
        {ID_REMIND_1_HOUR, "Every &hour", [](DlgMain& d) { d.OnRemindEvery(MS_PER_HOUR); },
         E::ALWAYS, -1},
        {ID_REMIND_4_HOURS, "Every &4 hours", [](DlgMain& d) { d.OnRemindEvery(4 * MS_PER_HOUR); },
         E::ALWAYS, -1},
        {ID_REMIND_NEVER, "&Never", [](DlgMain& d) { d.OnRemindEvery(0); }, E::ALWAYS, -1},
    };
    return table;
}

// Searches from the top, so of two rows with the same number only the first would ever be found;
// null when no row has it.
const DlgMain::CommandRow* DlgMain::FindCommand(int id) {
    for (const auto& row : CommandTable()) {
        if (row.id == id) {
            return &row;
        }
    }
    return nullptr;
}

// The signal goes out first and for any number, even one without a row or a handler; directly
// connected listeners therefore run before the command does its work.
void DlgMain::OnCommand(int id) {
    emit CommandRun(id);
    const CommandRow* row = FindCommand(id);
    if (row && row->handler) {
        row->handler(*this);
    }
}

// Null for a number that CreateActions gave no action, such as ID_HIDE, and for all numbers before
// it has run. The callers below use the result unchecked, so a command placed in a menu needs a
// row with a text.
QAction* DlgMain::Action(int id) const {
    const auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

// Has to run before CreateMenus and UpdateFormatChecks, which fetch their actions from m_actions,
// and after m_engine is set, since the mail settings are read from it.
void DlgMain::CreateActions() {
    // An action group is exclusive unless told otherwise: checking one format or one reminder
    // interval unchecks the others of its group.
    auto* formats = new QActionGroup(this);
    auto* reminders = new QActionGroup(this);
    for (const auto& row : CommandTable()) {
        if (!row.text) {
            continue;
        }
        auto* action = new QAction(QString::fromUtf8(row.text), this);
        // Commands that depend on the selection start grayed, whatever is selected at this moment;
        // they have to be enabled later.
        action->setEnabled(row.handler && row.enabling == Enabling::ALWAYS);
        const int id = row.id;
        // Bound to triggered, which a user's choice or a shortcut emits but setChecked does not,
        // so setting a check mark from code does not run the command.
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
        if (row.formatIndex >= 0) {
            action->setCheckable(true);
            formats->addAction(action);
        }
        // These two are independent switches and join no group. Their first state comes from the
        // alert settings.
        if (id == ID_RECOVERY_MAIL || id == ID_GATHER_MAIL) {
            action->setCheckable(true);
            action->setChecked(id == ID_RECOVERY_MAIL ? m_engine->Alerts().RecoveryMail()
                                                      : m_engine->Alerts().GatherMail());
        }
        // Relies on the reminder numbers being consecutive, 32841 to 32844. ID_RECOVERY_MAIL,
        // 32840, lies just below; a new interval must get a number inside the range to be
        // checkable and exclusive.
        if (id >= ID_REMIND_15_MIN && id <= ID_REMIND_NEVER) {
            action->setCheckable(true);
            reminders->addAction(action);
        }
        // A row that names no key holds a default QKeyCombination, which stands for an unknown
        // key.
        if (row.key != QKeyCombination()) {
            action->setShortcut(QKeySequence(row.key));
            addAction(action); // so that the key works wherever the window has the focus
        }
        m_actions[id] = action;
    }
}

// Sets the marks from the engine's format: with FORMAT_DMY in use, that row is checked and the
// other two are unchecked. CreateMenus refreshes the reminder marks but not these.
void DlgMain::UpdateFormatChecks() {
    for (const auto& row : CommandTable()) {
        if (row.formatIndex >= 0) {
            Action(row.id)->setChecked(row.formatIndex == m_engine->DateFormat());
        }
    }
}

// Places the same QAction objects in the menu bar, the tray menu and the list's popup menu, so
// enabling or checking one shows in each menu that holds it. Meant to run once: a second run would
// build new menus and add to m_snoozeMenus again.
void DlgMain::CreateMenus() {
    auto addFormatMenu = [this](QMenu* parent) {
        QMenu* formats = parent->addMenu(QStringLiteral("Date/Time &Format"));
        formats->addActions({Action(ID_FORMAT_MDY), Action(ID_FORMAT_DMY), Action(ID_FORMAT_YMD)});
    };

    m_menuBar = new QMenuBar(this);
    m_menuBar->addMenu(QStringLiteral("&File"))
        ->addActions({Action(ID_EXPORT_PROMETHEUS), Action(ID_EXIT)});
    // Acknowledge and snooze, for the selection or for everything.
    auto addQuietItems = [this](QMenu* menu) {
        menu->addAction(Action(ID_ACKNOWLEDGE));
        // Unlike the items in it, this submenu is made anew for each call. The Edit menu and the
        // list's popup thus put one entry each into m_snoozeMenus, and both have to be grayed or
        // enabled together.
        QMenu* snooze = menu->addMenu(QStringLiteral("&Snooze"));
        snooze->addActions({Action(ID_SNOOZE_15_MIN), Action(ID_SNOOZE_1_HOUR),
                            Action(ID_SNOOZE_4_HOURS), Action(ID_SNOOZE_UNTIL)});
        // Greyed with its items: nothing selected, nothing to snooze.
        m_snoozeMenus.push_back(snooze->menuAction());
        menu->addAction(Action(ID_END_SNOOZE));
    };
    // Needs no selection, which is why the tray menu gets these items but not those of
    // addQuietItems.
    auto addQuietAllItems = [this](QMenu* menu) {
        menu->addAction(Action(ID_ACKNOWLEDGE_ALL));
        menu->addMenu(QStringLiteral("Snooze a&ll"))
            ->addActions({Action(ID_SNOOZE_ALL_15_MIN), Action(ID_SNOOZE_ALL_1_HOUR),
                          Action(ID_SNOOZE_ALL_4_HOURS), Action(ID_SNOOZE_ALL_UNTIL)});
        menu->addAction(Action(ID_END_ALL_SNOOZES));
    };

    QMenu* edit = m_menuBar->addMenu(QStringLiteral("&Edit"));
    edit->addActions({Action(ID_ADD), Action(ID_DELETE), Action(ID_MODIFY), Action(ID_RUN)});
    edit->addSeparator();
    addQuietItems(edit);
    addQuietAllItems(edit);
    // The menu bar follows the order of its addMenu calls, giving File, Edit, Mail, View. The
    // lines after this one still add to Edit without moving it.
    QMenu* mail = m_menuBar->addMenu(QStringLiteral("&Mail"));
    mail->addActions({Action(ID_MAIL_SETTINGS), Action(ID_RECOVERY_MAIL), Action(ID_GATHER_MAIL)});
    edit->addSeparator();
    edit->addMenu(QStringLiteral("Rem&ind me of failures still open"))
        ->addActions({Action(ID_REMIND_15_MIN), Action(ID_REMIND_1_HOUR), Action(ID_REMIND_4_HOURS),
                      Action(ID_REMIND_NEVER)});
    UpdateRemindChecks();
    QMenu* view = m_menuBar->addMenu(QStringLiteral("&View"));
    view->addAction(Action(ID_HISTORY));
    addFormatMenu(view);
    view->addActions({Action(ID_VIEW_ERROR_LOG), Action(ID_VERSION)});

    // Hangs in no menu bar and has to be shown by other code; as a child of the window it is
    // deleted with it.
    m_trayMenu = new QMenu(QStringLiteral("Tasktray"), this);
    m_trayMenu->addAction(Action(ID_OPEN));
    m_trayMenu->addSeparator();
    addQuietAllItems(m_trayMenu);
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(Action(ID_EXIT));

    m_listMenu = new QMenu(QStringLiteral("Popup"), this);
    m_listMenu->addActions(
        {Action(ID_ADD), Action(ID_DELETE), Action(ID_MODIFY), Action(ID_RUN), Action(ID_HISTORY)});
    m_listMenu->addSeparator();
    addQuietItems(m_listMenu);
    m_listMenu->addSeparator();
    addFormatMenu(m_listMenu);
    m_listMenu->addActions({Action(ID_VIEW_ERROR_LOG), Action(ID_VERSION)});
}
