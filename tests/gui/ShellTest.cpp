/*
 * Drives a real DlgMain, built over a test folder and a FakeWorld, and checks what its menus,
 * list, tray icon and status bar show in answer. Each window takes its settings from files that
 * are written to the folder before it is constructed, so that order matters in every test that
 * writes one. Commands are reached as QAction objects through dlg.Action(id), and the same objects
 * are looked for in the menus, so state seen on one holds for the other. Tests of mouse input
 * share a fixture with three targets and use Settle to let queued commands arrive. The TrayIcon
 * tests need no main window and look only at what the object keeps or cuts.
 */
#include "../TestFolder.h"
#include "FakeWorld.h"
#include "Settle.h"

#include "app/Commands.h"
#include "app/DlgMain.h"
#include "app/TrayIcon.h"
#include "listview/TargetListCtrl.h"
#include "targets/TimeText.h"

#include <filesystem>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {
// Flattens a menu to its texts in order, a separator becoming "-", so one comparison covers
// wording, order and grouping. Separators also take up an index, which the numbered lookups in the
// tests count on.
QStringList Texts(const QList<QAction*>& actions) {
    QStringList texts;
    for (const QAction* action : actions) {
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return texts;
}

// The last three lines are the targets a, b and c, which become rows 0, 1 and 2; the tests address
// rows by these numbers.
const char* const THREE_TARGETS =
    "\"640\",\"480\"\r\n\"60\",\"120\",\"60\",\"150\",\"150\",\"160\"\r\n1\r\n"
    "\"a\",\"1\",\"1\",\"n\"\r\n\"b\",\"2\",\"2\",\"n\"\r\n\"c\",\"3\",\"3\",\"n\"\r\n";

// The window over three targets, shown.
class MenusOverTargets : public ::testing::Test {
protected:
    // The settings must be in the folder before DlgMain is built from its path. Showing the window
    // and settling gives the list its layout, without which the row rectangles used for clicks
    // could not be relied on.
    MenusOverTargets() {
        m_folder.Write("Settings.txt", THREE_TARGETS);
        m_dlg = std::make_unique<DlgMain>(m_folder.Path(), m_world.Services());
        m_dlg->show();
        Settle();
    }
    // Members are destroyed in reverse order, so the window goes first, while the folder and the
    // world whose services it was given still exist. Keep m_dlg last.
    TestFolder m_folder;
    FakeWorld m_world;
    std::unique_ptr<DlgMain> m_dlg;
};
} // namespace

TEST(Menus, TextsAndCommandNumbers) {
    TestFolder folder;
    FakeWorld world;
    DlgMain dlg(folder.Path(), world.Services());
    const auto* bar = dlg.findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(Texts(bar->actions()), (QStringList{"&File", "&Edit", "&Mail", "&View"}));
    // Indices follow the bar: 0 File, 1 Edit, 2 Mail, 3 View.
    const auto menus = bar->actions();
    EXPECT_EQ(Texts(menus[0]->menu()->actions()),
              (QStringList{"Export for Prometheus...", "&Exit"}));
    EXPECT_EQ(menus[0]->menu()->actions()[0], dlg.Action(ID_EXPORT_PROMETHEUS));
    // Beside the editing commands, acknowledging and snoozing: the selection's, then
    // everything's; each item's access key is its menu's only one.
    EXPECT_EQ(Texts(menus[1]->menu()->actions()),
              (QStringList{"&Add", "&Delete", "&Modify", "&Run", "-", "A&cknowledge...", "&Snooze",
                           "End snoo&ze", "Acknowledge all &failing", "Snooze a&ll",
                           "E&nd all snoozes", "-", "Rem&ind me of failures still open"}));
    // Index 6 is Snooze, counting the separator at 4; likewise the reminders submenu is at 12,
    // after the separators at 4 and 11.
    EXPECT_EQ(Texts(menus[1]->menu()->actions()[6]->menu()->actions()),
              (QStringList{"&15 minutes", "1 &hour", "&4 hours", "&Until..."}));
    // Reminders of failures still open: one choice, an hour unless the alerts file says else.
    const auto reminders = menus[1]->menu()->actions()[12]->menu()->actions();
    EXPECT_EQ(Texts(reminders),
              (QStringList{"Every &15 minutes", "Every &hour", "Every &4 hours", "&Never"}));
    EXPECT_TRUE(reminders[1]->isChecked() && !reminders[0]->isChecked() &&
                !reminders[3]->isChecked());
    EXPECT_EQ(Texts(menus[2]->menu()->actions()),
              (QStringList{"&Settings", "Also mail when a target &answers again",
                           "&Gather failures into one mail"}));
    EXPECT_TRUE(menus[2]->menu()->actions()[1]->isCheckable());
    EXPECT_EQ(Texts(menus[3]->menu()->actions()),
              (QStringList{"&History", "Date/Time &Format", "View &error log", "&Version"}));
    EXPECT_EQ(Texts(menus[3]->menu()->actions()[1]->menu()->actions()),
              (QStringList{"&Month/Date/Year  Hour:Minutes'Seconds",
                           "&Date/Month/Year  Hour:Minutes'Seconds",
                           "&Year/Month/Date  Hour:Minutes'Seconds"}));

    QMenu* tray = nullptr;
    QMenu* popup = nullptr;
    // These two menus are not on the bar, so they are found among the window's child menus by
    // title. A title that matches nothing leaves its pointer null, and the assertion then ends the
    // test before it is used.
    for (auto* menu : dlg.findChildren<QMenu*>()) {
        if (menu->title() == "Tasktray") {
            tray = menu;
        } else if (menu->title() == "Popup") {
            popup = menu;
        }
    }
    ASSERT_TRUE(tray && popup);
    EXPECT_EQ(Texts(tray->actions()),
              (QStringList{"&Open", "-", "Acknowledge all &failing", "Snooze a&ll",
                           "E&nd all snoozes", "-", "&Exit"}));
    EXPECT_EQ(Texts(popup->actions()),
              (QStringList{"&Add", "&Delete", "&Modify", "&Run", "&History", "-", "A&cknowledge...",
                           "&Snooze", "End snoo&ze", "-", "Date/Time &Format", "View &error log",
                           "&Version"}));
    // One action per command, shared by every menu.
    EXPECT_EQ(tray->actions()[6], dlg.Action(ID_EXIT));
    // Pointers are compared, not texts: a second action with the same wording would fail here, as
    // its enabled and checked state could drift from the first.
    EXPECT_EQ(tray->actions()[2], dlg.Action(ID_ACKNOWLEDGE_ALL));
    EXPECT_EQ(popup->actions()[6], dlg.Action(ID_ACKNOWLEDGE));
    EXPECT_EQ(popup->actions()[1], dlg.Action(ID_DELETE));
    EXPECT_EQ(menus[1]->menu()->actions()[1], dlg.Action(ID_DELETE));
}

TEST_F(MenusOverTargets, SelectionDrivesDeleteModifyRunHistory) {
    DlgMain& dlg = *m_dlg;
    // Reads the four actions afresh at each call, in the order delete, modify, run, history.
    auto states = [&] {
        return std::vector<bool>{
            dlg.Action(ID_DELETE)->isEnabled(), dlg.Action(ID_MODIFY)->isEnabled(),
            dlg.Action(ID_RUN)->isEnabled(), dlg.Action(ID_HISTORY)->isEnabled()};
    };
    EXPECT_EQ(states(), std::vector<bool>(4, false));
    for (int id : {ID_VERSION, ID_EXIT, ID_OPEN, ID_FORMAT_YMD, ID_FORMAT_MDY, ID_FORMAT_DMY}) {
        EXPECT_TRUE(dlg.Action(id)->isEnabled()) << id;
    }
    // visualRect gives viewport coordinates, so the click is sent to the viewport and not to the
    // list itself.
    const QRect row1 = dlg.m_listCtrl->visualRect(dlg.m_listCtrl->model()->index(1, 1));
    QTest::mouseClick(dlg.m_listCtrl->viewport(), Qt::LeftButton, {}, row1.center());
    EXPECT_EQ(states(), std::vector<bool>(4, true));
    const QRect row2 = dlg.m_listCtrl->visualRect(dlg.m_listCtrl->model()->index(2, 1));
    // Control adds row 2 to the selection instead of replacing row 1, so the commands are also
    // checked with two rows selected.
    QTest::mouseClick(dlg.m_listCtrl->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      row2.center());
    EXPECT_EQ(dlg.m_listCtrl->GetSelectedIndices(), (std::vector<int>{1, 2}));
    EXPECT_EQ(states(), std::vector<bool>(4, true));
    dlg.m_listCtrl->clearSelection();
    EXPECT_EQ(states(), std::vector<bool>(4, false));
}

TEST_F(MenusOverTargets, DoubleClickQueuesModifyOnlyWithASelection) {
    DlgMain& dlg = *m_dlg;
    QSignalSpy commands(&dlg, &DlgMain::CommandRun);
    // Five pixels above the bottom edge, in the space below the three rows.
    const QPoint empty(dlg.m_listCtrl->viewport()->width() / 2,
                       dlg.m_listCtrl->viewport()->height() - 5);
    QTest::mouseDClick(dlg.m_listCtrl->viewport(), Qt::LeftButton, {}, empty);
    // Without settling, a count of 0 would prove nothing, since a wrongly queued command would not
    // have run yet.
    Settle();
    EXPECT_EQ(commands.count(), 0);
    const QRect row0 = dlg.m_listCtrl->visualRect(dlg.m_listCtrl->model()->index(0, 1));
    QTest::mouseDClick(dlg.m_listCtrl->viewport(), Qt::LeftButton, {}, row0.center());
    EXPECT_EQ(commands.count(), 0); // queued, not run inside the click
    Settle();
    ASSERT_EQ(commands.count(), 1);
    EXPECT_EQ(commands.first().at(0).toInt(), ID_MODIFY);
}

TEST_F(MenusOverTargets, FormatCommandSwitchesRowsAndChecksOneItem) {
    DlgMain& dlg = *m_dlg;
    // Pairs each command with its format index, which is not the menu's order: the menu lists
    // month, day, year first, with indices 1, 2, 0.
    const int formats[][2] = {{ID_FORMAT_YMD, 0}, {ID_FORMAT_DMY, 2}, {ID_FORMAT_MDY, 1}};
    for (const auto& [id, index] : formats) {
        dlg.Action(id)->trigger();
        EXPECT_EQ(dlg.Engine().DateFormat(), index);
        EXPECT_EQ(dlg.m_listCtrl->m_dateFormat, index);
        // Counting the checks over all three shows that choosing one format unchecks the previous
        // one.
        int checked = 0;
        for (const auto& [other, unused] : formats) {
            checked += dlg.Action(other)->isChecked() ? 1 : 0;
        }
        EXPECT_EQ(checked, 1);
        EXPECT_TRUE(dlg.Action(id)->isChecked());
        // Row 2 is expected to show target 2, its column 4 holding the next update time written in
        // the format just chosen.
        const QString cell = dlg.m_listCtrl->model()->index(2, 4).data().toString();
        EXPECT_EQ(cell, QString::fromStdString(
                            FormatTime(index, dlg.Engine().m_targets[2].m_nextUpdate)));
    }
}

TEST(TrayIcon, KeepsItsPictureAndCutsItsTexts) {
    TrayIcon first;
    TrayIcon second;
    // Ids run on by one, so no other TrayIcon may be constructed between these two.
    EXPECT_EQ(second.Id(), first.Id() + 1);
    QWidget window;
    TrayIcon tray;
    tray.SetWindow(&window);
    tray.SetCallbackMessage(1027);
    // 200 bytes are cut to 127; the shorter tip set next must replace it whole, with no tail left
    // over.
    tray.SetTip(std::string(200, 't'));
    EXPECT_EQ(tray.Tip(), std::string(127, 't'));
    tray.SetTip("Quorvil");
    EXPECT_EQ(tray.Tip(), "Quorvil");
    QPixmap red(16, 16);
    red.fill(Qt::red);
    tray.SetIcon(QIcon(red));
    tray.ModifyIcon(); // not shown: nothing visible, the picture is kept
    EXPECT_FALSE(tray.IsShown());
    EXPECT_EQ(tray.Icon().pixmap(16, 16).toImage().pixel(3, 3), qRgb(255, 0, 0));
    EXPECT_EQ(tray.CallbackMessage(), 1027u);
}

TEST(TrayIcon, BalloonTextsAreCutToTheirFieldsWholeCharactersOnly) {
    const std::string e = "\xC3\xA9"; // two bytes
    struct Case {
        std::string title, text, cutTitle, cutText;
    };
    // Titles hold at most 63 bytes and texts 255. The cases are short, exactly full, one byte
    // over, and one byte over with a two-byte character at the end. In the last, 62 + 2 = 64
    // bytes: a cut at 63 would split the character, so it is dropped whole and 62 remain; the text
    // goes from 254 + 2 to 254 in the same way.
    const Case cases[] = {
        {"Please check", "1 Response Failure", "Please check", "1 Response Failure"},
        {std::string(63, 't'), std::string(255, 'x'), std::string(63, 't'), std::string(255, 'x')},
        {std::string(64, 't'), std::string(256, 'x'), std::string(63, 't'), std::string(255, 'x')},
        {std::string(62, 't') + e, std::string(254, 'x') + e, std::string(62, 't'),
         std::string(254, 'x')},
    };
    for (const auto& c : cases) {
        const auto [title, text] = TrayIcon::BalloonTexts(c.title, c.text);
        EXPECT_EQ(title, c.cutTitle) << c.title.size();
        EXPECT_EQ(text, c.cutText) << c.text.size();
    }
}

// An Alerts.json that cannot be read whole loses nothing that can be: it is kept aside, what
// it held is restored, and the status bar says so.
TEST(AlertsFile, ADamagedOneIsKeptAsideRestoredAndSaid) {
    TestFolder folder;
    folder.Write("Settings.txt", "\"640\",\"480\"\r\n\"60\"\r\n0\r\n\"a\",\"1\",\"1\",\"\"\r\n");
    // Broken by a comma before the closing bracket and by the missing last brace, while the mail
    // setting and the one snooze entry are complete and can be recovered.
    const std::string damaged =
        R"({"recoveryMail":true,"snoozed":[{"address":"a","port":"1","untilMs":4102444800000},])";
    folder.Write("Alerts.json", damaged);
    FakeWorld world;
    DlgMain dlg(folder.Path(), world.Services());
    const QString said = dlg.StatusText();
    EXPECT_TRUE(said.contains("Alerts.json could not be read: kept as Alerts.unreadable-"))
        << said.toStdString();
    EXPECT_TRUE(said.endsWith("; 1 snooze restored")) << said.toStdString();
    EXPECT_TRUE(dlg.Engine().Alerts().RecoveryMail());
    // The engine is asked in milliseconds, while the world's clock counts seconds.
    EXPECT_TRUE(dlg.Engine().Alerts().SnoozedUntil(TargetKey("a", "1"), world.now * 1000));
    bool keptAside = false;
    // The kept file's name has a varying end, so it is found by its prefix, and its content must
    // equal the damaged text byte for byte.
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        if (entry.path().filename().string().starts_with("Alerts.unreadable-")) {
            keptAside = folder.Read(entry.path().filename().string()) == damaged;
        }
    }
    EXPECT_TRUE(keptAside);
    // The space after the colon matters: the damaged text has none, so a match means the file was
    // written anew and not merely left in place.
    EXPECT_NE(folder.Read("Alerts.json").find("\"recoveryMail\": true"), std::string::npos)
        << "what was restored is written back at once";
}
