#include "../TestFolder.h"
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

#include <memory>

namespace {
const char* const STORED = "\"640\",\"480\"\r\n"
                           "\"61\",\"121\",\"61\",\"151\",\"151\",\"161\"\r\n"
                           "2\r\n"
                           "\"alpha.test\",\"80\",\"60\",\"first\",\"-1\"\r\n"
                           "\"beta.test\",\"8080\",\"5\",\"second\",\"3\"\r\n";

// Gives the window an outer size, frame included, as a user's drag would.
void ResizeOuter(QWidget& window, QSize outer) {
    window.resize(outer - (window.frameGeometry().size() - window.size()));
}

} // namespace

TEST(DlgMain, LoadsStoredStateAndSavesItBackAtTheEnd) {
    TestFolder folder;
    folder.Write("Settings.txt", STORED);
    for (const char* name : {"tmp1A2B.tmp", "tmpx.tmp", "tmp.txt", "xtmp1.tmp"}) {
        folder.Write(name, "");
    }
    auto dlg = std::make_unique<DlgMain>(folder.Path());
    EXPECT_FALSE(folder.Exists("tmp1A2B.tmp"));
    EXPECT_FALSE(folder.Exists("tmpx.tmp"));
    EXPECT_TRUE(folder.Exists("tmp.txt"));
    EXPECT_TRUE(folder.Exists("xtmp1.tmp"));

    EXPECT_EQ(dlg->windowTitle(), "Quorvil");
    ASSERT_EQ(dlg->m_targets.size(), 2u);
    EXPECT_EQ(dlg->m_targets[1].m_mailRemaining, 3);
    EXPECT_EQ(dlg->m_dateFormat, 2);
    EXPECT_EQ(dlg->m_listCtrl->RowCount(), 2);
    EXPECT_EQ(dlg->m_nextTarget, &dlg->m_targets[0]); // both due at load time: the first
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
    // Minimising does not change the recorded size.
    dlg->showMinimized();
    Settle();
    dlg->reject(); // Escape's way out
    dlg.reset();

    EXPECT_EQ(folder.Read("Settings.txt"), "\"700\",\"500\"\r\n"
                                           "\"61\",\"200\",\"61\",\"151\",\"151\",\"161\"\r\n"
                                           "0\r\n"
                                           "\"alpha.test\",\"80\",\"60\",\"first\",\"-1\"\r\n"
                                           "\"beta.test\",\"8080\",\"5\",\"second\",\"3\"\r\n");
}

TEST(DlgMain, FirstStartWithoutSettingsWritesThreeLines) {
    TestFolder folder;
    {
        DlgMain dlg(folder.Path());
        dlg.show();
        Settle();
        EXPECT_EQ(dlg.frameGeometry().size(),
                  QSize(DlgMain::DEFAULT_WIDTH, DlgMain::DEFAULT_HEIGHT));
        EXPECT_EQ(dlg.m_nextTarget, nullptr);
        ResizeOuter(dlg, {500, 300});
    }
    EXPECT_EQ(folder.Read("Settings.txt"),
              "\"500\",\"300\"\r\n\"60\",\"120\",\"60\",\"150\",\"150\",\"160\"\r\n1\r\n");
}

TEST(DlgMain, EveryWayOutEndsTheDialog) {
    TestFolder folder;
    struct Way {
        const char* name;
        void (*run)(DlgMain&);
    };
    const Way ways[] = {
        {"Escape", [](DlgMain& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"Enter", [](DlgMain& d) { QTest::keyClick(&d, Qt::Key_Return); }},
        {"Enter on the list", [](DlgMain& d) { QTest::keyClick(d.m_listCtrl, Qt::Key_Enter); }},
        {"close box", [](DlgMain& d) { d.close(); }},
        {"Exit", [](DlgMain& d) { d.Action(ID_EXIT)->trigger(); }},
        {"close while hidden",
         [](DlgMain& d) {
             d.hide();
             d.close();
         }},
    };
    for (const auto& way : ways) {
        DlgMain dlg(folder.Path());
        QSignalSpy finished(&dlg, &QDialog::finished);
        dlg.show();
        Settle();
        way.run(dlg);
        Settle();
        EXPECT_EQ(finished.count(), 1) << way.name;
    }
}

TEST(DlgMain, HidingWithoutNotificationAreaMinimisesInstead) {
    TestFolder folder;
    DlgMain dlg(folder.Path());
    QSignalSpy commands(&dlg, &DlgMain::CommandRun);
    dlg.StartHidden();
    EXPECT_FALSE(dlg.isVisible()); // nothing shows before the loop runs the command
    Settle();
    ASSERT_GE(commands.count(), 1);
    EXPECT_EQ(commands.first().at(0).toInt(), ID_HIDE);
    // The offscreen platform has no notification area: reachable as a minimised window.
    EXPECT_TRUE(dlg.isMinimized());
    EXPECT_FALSE(dlg.m_trayIcon.IsShown());

    dlg.Action(ID_OPEN)->trigger();
    Settle();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(dlg.isMinimized());
}

TEST(MonitorApp, TaskArgumentIsAnExactMatch) {
    using Args = std::vector<std::string>;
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
