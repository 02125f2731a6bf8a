/*
 * Drives the main window through whole runs: a test may write a settings file, builds the dialog
 * on that folder and the fake world's services, acts through actions, keys and clicks, and in
 * several cases reads the file again once the dialog is destroyed. Where an action takes effect
 * only in the event loop, Settle comes before the check. The folder and the world are declared
 * before the dialog so that both outlive it, as its services point into the world. The last test
 * checks the command line alone.
 */
#include "../TestFolder.h"
#include "FakeWorld.h"
#include "Settle.h"

#include "app/Commands.h"
#include "app/DlgMain.h"
#include "app/MonitorApp.h"
#include "listview/TargetListCtrl.h"

#include <QAction>
#include <QHeaderView>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <memory>

namespace {
// Lines in order: outer window size, six column widths, date format, then one line per target,
// whose last field is the remaining mail count (3 for the second). The first line is 13 bytes with
// its line end, which SettingsThatCannotBeReadAreKept relies on when it cuts that line off.
const char* const STORED = "\"640\",\"480\"\r\n"
                           "\"61\",\"121\",\"61\",\"151\",\"151\",\"161\"\r\n"
                           "2\r\n"
                           "\"alpha.test\",\"80\",\"60\",\"first\",\"-1\"\r\n"
                           "\"beta.test\",\"8080\",\"5\",\"second\",\"3\"\r\n";

// Gives the window an outer size, frame included, as a user's drag would.
void ResizeOuter(QWidget& window, QSize outer) {
    // QWidget::resize takes the size without the frame, so the frame's share is taken off first:
    // with a frame adding 4 by 24, an outer 700x500 becomes 696x476.
    window.resize(outer - (window.frameGeometry().size() - window.size()));
}

} // namespace

TEST(DlgMain, LoadsStoredStateAndSavesItBackAtTheEnd) {
    TestFolder folder;
    folder.Write("Settings.txt", STORED);
    // The start clears away names that both begin with tmp and end in .tmp: the third name here
    // has the wrong ending, the fourth the wrong beginning.
    for (const char* name : {"tmp1A2B.tmp", "tmpx.tmp", "tmp.txt", "xtmp1.tmp"}) {
        folder.Write(name, "");
    }
    FakeWorld world;
    auto dlg = std::make_unique<DlgMain>(folder.Path(), world.Services());
    EXPECT_FALSE(folder.Exists("tmp1A2B.tmp"));
    EXPECT_FALSE(folder.Exists("tmpx.tmp"));
    EXPECT_TRUE(folder.Exists("tmp.txt"));
    EXPECT_TRUE(folder.Exists("xtmp1.tmp"));

    EXPECT_EQ(dlg->windowTitle(), "Quorvil");
    ASSERT_EQ(dlg->Engine().m_targets.size(), 2u);
    EXPECT_EQ(dlg->Engine().m_targets[1].m_mailRemaining, 3);
    EXPECT_EQ(dlg->Engine().DateFormat(), 2);
    EXPECT_EQ(dlg->m_listCtrl->RowCount(), 2);
    EXPECT_EQ(dlg->Engine().m_nextTarget,
              &dlg->Engine().m_targets[0]); // both due at load time: the first
    EXPECT_TRUE(dlg->Action(ID_FORMAT_DMY)->isChecked());
    EXPECT_FALSE(dlg->Action(ID_FORMAT_MDY)->isChecked());

    dlg->show();
    Settle();
    EXPECT_EQ(dlg->frameGeometry().size(), QSize(640, 480));
    EXPECT_EQ(dlg->m_listCtrl->header()->sectionSize(5), 161);
    EXPECT_NE(dlg->m_statusBar, nullptr);

    dlg->Action(ID_FORMAT_YMD)->trigger();
    ResizeOuter(*dlg, {700, 500});
    dlg->m_listCtrl->header()->resizeSection(1, 200);
    // Maximising changes the window's size but not the recorded one.
    dlg->showMaximized();
    Settle();
    ASSERT_TRUE(dlg->isMaximized());
    // Guards the two checks below: if maximising left the size at 700x500, they would pass without
    // showing that the maximised size is left out.
    ASSERT_NE(dlg->frameGeometry().size(), QSize(700, 500));
    EXPECT_EQ(dlg->m_windowWidth, 700);
    EXPECT_EQ(dlg->m_windowHeight, 500);
    dlg->reject(); // Escape's way out
    // The file is compared after the destructor has run. It then holds 700x500, column 1 at 200
    // instead of 121, and 0 for the date format chosen above, with the targets unchanged.
    dlg.reset();

    EXPECT_EQ(folder.Read("Settings.txt"), "\"700\",\"500\"\r\n"
                                           "\"61\",\"200\",\"61\",\"151\",\"151\",\"161\"\r\n"
                                           "0\r\n"
                                           "\"alpha.test\",\"80\",\"60\",\"first\",\"-1\"\r\n"
                                           "\"beta.test\",\"8080\",\"5\",\"second\",\"3\"\r\n");
}

TEST(DlgMain, FirstStartWithoutSettingsWritesThreeLines) {
    TestFolder folder;
    FakeWorld world;
    {
        DlgMain dlg(folder.Path(), world.Services());
        dlg.show();
        Settle();
        EXPECT_EQ(dlg.frameGeometry().size(),
                  QSize(DlgMain::DEFAULT_WIDTH, DlgMain::DEFAULT_HEIGHT));
        EXPECT_EQ(dlg.Engine().m_nextTarget, nullptr);
        ResizeOuter(dlg, {500, 300});
    }
    // The Status column as wide as its texts need, by default; a width from the file is the
    // user's and stays.
    const int status = TargetListCtrl().StatusColumnWidth();
    // Makes 60 a telling value further down: it is narrower than the default, so finding it again
    // proves that the stored width was used.
    EXPECT_GT(status, 60);
    EXPECT_EQ(folder.Read("Settings.txt"),
              "\"500\",\"300\"\r\n\"" + std::to_string(status) +
                  "\",\"120\",\"60\",\"150\",\"150\",\"160\"\r\n1\r\n");
    folder.Write("Settings.txt", "\"500\",\"300\"\r\n\"60\",\"120\",\"60\",\"150\",\"150\","
                                 "\"160\"\r\n1\r\n");
    {
        DlgMain dlg(folder.Path(), world.Services());
        EXPECT_EQ(dlg.m_listCtrl->header()->sectionSize(0), 60);
    }
    EXPECT_TRUE(folder.Read("Settings.txt").starts_with("\"500\",\"300\"\r\n\"60\",\"120\","));
}

TEST(DlgMain, EveryWayOutEndsTheDialog) {
    TestFolder folder;
    struct Way {
        const char* name;
        void (*run)(DlgMain&);
    };
    const Way ways[] = {
        {"close box", [](DlgMain& d) { d.close(); }},
        {"Exit", [](DlgMain& d) { d.Action(ID_EXIT)->trigger(); }},
        {"close while hidden",
         [](DlgMain& d) {
             d.hide();
             d.close();
         }},
    };
    FakeWorld world;
    for (const auto& way : ways) {
        DlgMain dlg(folder.Path(), world.Services());
        QSignalSpy finished(&dlg, &QDialog::finished);
        dlg.show();
        Settle();
        // Without this the later check for a stopped timer would pass on one that never ran.
        ASSERT_TRUE(dlg.Engine().CheckTimer().isActive());
        way.run(dlg);
        Settle();
        // Exactly once: zero means the way out left the dialog running, two that its end was
        // reported twice.
        EXPECT_EQ(finished.count(), 1) << way.name;
        EXPECT_FALSE(dlg.Engine().CheckTimer().isActive())
            << way.name; // no check starts after the end
    }
}

// A stray key never ends the monitor: Escape hides the window as minimising does, Enter opens
// the selected targets as a double click does, and does nothing without a selection.
TEST(DlgMain, EnterAndEscapeLeaveTheMonitorRunning) {
    TestFolder folder;
    folder.Write("Settings.txt", STORED);
    FakeWorld world;
    DlgMain dlg(folder.Path(), world.Services());
    QSignalSpy finished(&dlg, &QDialog::finished);
    dlg.show();
    Settle();
    dlg.m_listCtrl->setFocus();
    dlg.m_listCtrl->clearSelection();
    Settle();
    struct Press {
        const char* name;
        QWidget* on;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    for (const Press& p :
         {Press{"Enter on the list", dlg.m_listCtrl, Qt::Key_Return, {}},
          Press{"Enter on the window", &dlg, Qt::Key_Return, {}},
          Press{"keypad Enter", dlg.m_listCtrl, Qt::Key_Enter, Qt::KeypadModifier},
          Press{"Ctrl+Enter", dlg.m_listCtrl, Qt::Key_Return, Qt::ControlModifier}}) {
        QTest::keyClick(p.on, p.key, p.modifiers);
        Settle();
        // The counter runs on across the presses, so the first one that opens a dialog fails here
        // under its own name.
        EXPECT_EQ(world.dialogsShown, 0) << p.name; // nothing selected: nothing to open
    }

    // A row clicked, then Enter: Modify, for that row.
    const QRect row = dlg.m_listCtrl->visualRect(dlg.m_listCtrl->model()->index(1, 0));
    HeldClick(dlg.m_listCtrl->viewport(), row.center());
    Settle();
    ASSERT_EQ(dlg.m_listCtrl->GetSelectedIndices(), std::vector<int>{1});
    QString shownTitle;
    world.answerDialog = [&](QDialog& dialog) {
        shownTitle = dialog.windowTitle();
        return false;
    };
    QTest::keyClick(dlg.m_listCtrl, Qt::Key_Return);
    Settle();
    EXPECT_EQ(world.dialogsShown, 1);
    EXPECT_EQ(shownTitle, "Modify");
    // The row is still selected after the cancelled dialog, so keypad Enter opens it again and the
    // count goes from 1 to 2.
    QTest::keyClick(dlg.m_listCtrl, Qt::Key_Enter, Qt::KeypadModifier);
    Settle();
    EXPECT_EQ(world.dialogsShown, 2);

    // Escape: out of sight (minimised here, where there is no notification area), still running.
    QTest::keyClick(dlg.m_listCtrl, Qt::Key_Escape);
    Settle();
    EXPECT_TRUE(dlg.isMinimized() || !dlg.isVisible());
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(dlg.Engine().CheckTimer().isActive());
    dlg.Action(ID_OPEN)->trigger();
    Settle();
    EXPECT_FALSE(dlg.isMinimized());
    // This time the key goes to the window itself, not to the list: both must lead to hiding.
    QTest::keyClick(&dlg, Qt::Key_Escape);
    Settle();
    EXPECT_TRUE(dlg.isMinimized() || !dlg.isVisible());
    EXPECT_EQ(finished.count(), 0);
}

TEST(DlgMain, HidingWithoutNotificationAreaMinimisesInstead) {
    TestFolder folder;
    FakeWorld world;
    DlgMain dlg(folder.Path(), world.Services());
    QSignalSpy commands(&dlg, &DlgMain::CommandRun);
    dlg.StartHidden();
    EXPECT_FALSE(dlg.isVisible()); // nothing shows before the loop runs the command
    Settle();
    ASSERT_GE(commands.count(), 1);
    // The signal's first argument is the command's id. Other commands may follow, so only the
    // first is compared.
    EXPECT_EQ(commands.first().at(0).toInt(), ID_HIDE);
    // The offscreen platform has no notification area: reachable as a minimised window.
    EXPECT_TRUE(dlg.isMinimized());
    EXPECT_FALSE(dlg.m_trayIcon.IsShown());

    dlg.Action(ID_OPEN)->trigger();
    Settle();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(dlg.isMinimized());
}

TEST(DlgMain, WindowHasNoMinimumSize) {
    TestFolder folder;
    FakeWorld world;
    DlgMain dlg(folder.Path(), world.Services());
    dlg.show();
    Settle();
    dlg.resize(300, 20); // shorter than the menu bar and the status bar together
    Settle();
    // The layout gives way: the list shrinks to nothing instead of holding the window taller than
    // 20.
    EXPECT_EQ(dlg.height(), 20);
    EXPECT_EQ(dlg.m_listCtrl->height(), 0);
}

// An editor's byte-order mark reads; a file that cannot be read is kept aside, never saved over.
TEST(DlgMain, SettingsThatCannotBeReadAreKept) {
    FakeWorld world;
    {
        TestFolder folder;
        // The three bytes in front are the UTF-8 mark. The saved file no longer has them: its
        // first 13 bytes are the size line again.
        folder.Write("Settings.txt", "\xEF\xBB\xBF" + std::string(STORED));
        {
            DlgMain dlg(folder.Path(), world.Services());
            EXPECT_EQ(dlg.Engine().m_targets.size(), 2u);
        }
        EXPECT_EQ(folder.Read("Settings.txt").substr(0, 13), "\"640\",\"480\"\r\n");
    }
    {
        TestFolder folder;
        // STORED + 13 skips the good first line, so the semicolon is the only difference. It is
        // enough to make the whole file count as unreadable: not even the well-formed targets are
        // taken from it.
        const std::string mistyped = std::string("\"640\";\"480\"\r\n") + (STORED + 13);
        folder.Write("Settings.txt", mistyped);
        {
            DlgMain dlg(folder.Path(), world.Services());
            EXPECT_TRUE(dlg.Engine().m_targets.empty());
        }
        // The name carries the fake world's time, 2024-03-07 09:05:02, and the content is the
        // mistyped file byte for byte. The new Settings.txt starts from the default size, 760x420.
        EXPECT_EQ(folder.Read("Settings.unreadable-20240307-090502.txt"), mistyped);
        EXPECT_EQ(folder.Read("Settings.txt").substr(0, 13), "\"760\",\"420\"\r\n");
    }
    {
        TestFolder folder;
        folder.Write("Settings.txt", "\r\n"); // nothing to lose
        { DlgMain dlg(folder.Path(), world.Services()); }
        // The empty braces make a default directory_iterator, which is the end of the range. The
        // one match is Settings.txt itself; a file set aside would make it 2.
        EXPECT_EQ(std::count_if(std::filesystem::directory_iterator(folder.Path()), {},
                                [](const auto& entry) {
                                    return entry.path().filename().string().starts_with("Settings");
                                }),
                  1); // nothing set aside
    }
}

TEST(MonitorApp, TaskArgumentIsAnExactMatch) {
    using Args = std::vector<std::string>;
    // The flag counts after the program's name, alone or repeated, with other arguments before it;
    // another case, another prefix or a longer word does not.
    const std::pair<Args, bool> cases[] = {
        {{"quorvil"}, false},
        {{"quorvil", "-task"}, true},
        {{"quorvil", "x", "-task", "-task"}, true},
        {{"quorvil", "-TASK"}, false},
        {{"quorvil", "--task"}, false},
        {{"quorvil", "-tasks"}, false},
        {{"quorvil", "/task"}, false},
        {{"-task"}, false}, // the program's own name is not an argument
    };
    for (const auto& [args, task] : cases) {
        EXPECT_EQ(MonitorApp::HasTaskArgument(args), task) << args.back();
    }
}
