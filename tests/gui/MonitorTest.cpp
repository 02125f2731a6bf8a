// The window as a monitor: which target each tick starts, and what each result changes.
// Ticks are driven by hand against a clock that moves only when told; probes run on their
// own threads with answers the test chooses.
#include "../TestFolder.h"
#include "FakeWorld.h"
#include "Settle.h"

#include "app/Commands.h"
#include "app/DlgMain.h"
#include "listview/StatusPictures.h"
#include "listview/TargetListCtrl.h"
#include "monitor/DlgCom.h"
#include "targets/PropertyTexts.h"

#include "LoopbackServers.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace {
const char* const HEADER =
    "\"640\",\"480\"\r\n\"60\",\"120\",\"60\",\"150\",\"150\",\"160\"\r\n0\r\n";

std::string Line(const std::string& address, const std::string& port, int interval = 1,
                 const std::string& note = "n", int counter = -1) {
    return "\"" + address + "\",\"" + port + "\",\"" + std::to_string(interval) + "\",\"" + note +
           "\",\"" + std::to_string(counter) + "\"\r\n";
}

std::string Url(const std::string& address, const std::string& port) {
    return "http://" + address + ":" + port + "/";
}

class WindowMonitor : public ::testing::Test {
protected:
    // A window over these target lines, loaded at world.now.
    DlgMain& Open(const std::string& lines) {
        m_dlg.reset(); // it saves as it goes
        m_folder.Write("Settings.txt", HEADER + lines);
        m_dlg = std::make_unique<DlgMain>(m_folder.Path(), m_world.Services());
        return *m_dlg;
    }
    // Checks started and not yet handled. Results are only handled when events run.
    int Running() const { return static_cast<int>(m_dlg->findChildren<DlgCom*>().size()); }
    bool Results() {
        return WaitUntil([this] { return Running() == 0; });
    }
    std::string Pending() const {
        std::string pending;
        for (const auto& t : m_dlg->Engine().m_targets) {
            pending += t.m_status == STATUS_PENDING && t.m_nextUpdate == TIME_NEVER ? "P" : ".";
        }
        return pending;
    }
    QString Cell(int row, int column) const {
        return m_dlg->m_listCtrl->model()->index(row, column).data().toString();
    }
    QImage Picture(int row) const {
        return m_dlg->m_listCtrl->model()
            ->index(row, 0)
            .data(Qt::DecorationRole)
            .value<QPixmap>()
            .toImage();
    }
    bool TrayShowsAlert() const {
        return m_dlg->m_trayIcon.Icon().cacheKey() == m_dlg->m_hAlertIcon.cacheKey();
    }
    bool TrayShowsNormal() const {
        return m_dlg->m_trayIcon.Icon().cacheKey() == m_dlg->m_hNormalIcon.cacheKey();
    }
    std::string Log() const { return m_folder.Read("error_log.txt"); }
    void SelectRows(std::initializer_list<int> rows) {
        m_dlg->m_listCtrl->clearSelection();
        for (int row : rows) {
            m_dlg->m_listCtrl->SelectAndFocus(row);
        }
    }

    TestFolder m_folder;
    FakeWorld m_world;
    std::unique_ptr<DlgMain> m_dlg;
};
} // namespace

// One start per tick keeps targets due one by one on time; targets overdue (after a pause)
// start together, in list order.
TEST_F(WindowMonitor, TicksStartTheDueTargetsOnePerTickAndTheOverdueAtOnce) {
    DlgMain& dlg = Open(Line("a", "1") + Line("b", "2") + Line("c", "3"));
    m_world.defaultResult = 1;
    dlg.Engine().OnTimer(); // loaded this second: equal is not due yet
    EXPECT_EQ(Pending(), "...");
    m_world.now += 1; // all due this second: one a tick
    dlg.Engine().OnTimer();
    EXPECT_EQ(Pending(), "P..");
    EXPECT_EQ(dlg.Engine().m_targets[0].m_prevStatus, STATUS_PENDING);
    EXPECT_EQ(Cell(0, 4), ""); // Next Update empties while the check runs
    dlg.Engine().OnTimer();
    EXPECT_EQ(Pending(), "PP.");
    m_world.now += 1; // c is overdue now, and starts with the tick's one
    dlg.Engine().OnTimer();
    EXPECT_EQ(Pending(), "PPP");
    EXPECT_EQ(Running(), 3);
    // All being checked: the first is watched, nothing starts.
    EXPECT_EQ(dlg.Engine().m_nextTarget, &dlg.Engine().m_targets[0]);
    dlg.Engine().OnTimer();
    EXPECT_EQ(Running(), 3);

    ASSERT_TRUE(Results());
    EXPECT_EQ(m_world.Requests().size(), 3u);
    for (const auto& t : dlg.Engine().m_targets) {
        EXPECT_EQ(t.m_status, STATUS_NG);
        EXPECT_EQ(t.m_nextUpdate, m_world.now + 60);
    }
    // The next due after the interval, again one per tick.
    m_world.now += 61;
    dlg.Engine().OnTimer();
    EXPECT_EQ(Pending(), "P..");
    EXPECT_EQ(dlg.Engine().m_targets[0].m_prevStatus, STATUS_NG); // the status it had
    ASSERT_TRUE(Results());
    // A long pause: every overdue target starts in the same tick.
    m_world.now += 3600;
    dlg.Engine().OnTimer();
    EXPECT_EQ(Pending(), "PPP");
    ASSERT_TRUE(Results());
}

TEST_F(WindowMonitor, EachTargetAtItsOwnIntervalAndEarliestFirst) {
    DlgMain& dlg = Open(Line("slow", "1", 10) + Line("quick", "2", 1));
    m_world.now += 1;
    dlg.Engine().OnTimer();
    dlg.Engine().OnTimer();
    ASSERT_TRUE(Results());
    EXPECT_EQ(dlg.Engine().m_nextTarget, &dlg.Engine().m_targets[1]); // one minute before ten
    std::vector<std::string> ticks;
    for (int step = 1; step <= 10; ++step) {
        m_world.now += 61;
        dlg.Engine().OnTimer();
        ticks.push_back(Pending());
        dlg.Engine().OnTimer();
        ticks.push_back(Pending());
        ASSERT_TRUE(Results());
    }
    std::vector<std::string> expected;
    for (int step = 1; step <= 9; ++step) {
        expected.insert(expected.end(), {".P", ".P"});
    }
    expected.insert(expected.end(), {"P.", "PP"}); // both due: the earlier first
    EXPECT_EQ(ticks, expected);
}

TEST_F(WindowMonitor, RunMakesTheSelectedTargetsDueAndKeepsTheirStatus) {
    DlgMain& dlg = Open(Line("a", "1") + Line("b", "2") + Line("c", "3") + Line("d", "4"));
    m_world.Answer(Url("b", "2"), 1);
    m_world.now += 1;
    for (int i = 0; i < 4; ++i) {
        dlg.Engine().OnTimer();
    }
    ASSERT_TRUE(Results());
    EXPECT_EQ(dlg.Engine().m_targets[1].m_status, STATUS_NG);
    const TargetInfo before = dlg.Engine().m_targets[1];

    SelectRows({1, 2, 3});
    dlg.Action(ID_RUN)->trigger();
    EXPECT_EQ(dlg.Engine().m_targets[1].m_nextUpdate, m_world.now);
    EXPECT_EQ(dlg.Engine().m_targets[1].m_status, before.m_status);
    EXPECT_EQ(dlg.Engine().m_targets[1].m_updateTime, before.m_updateTime);
    EXPECT_EQ(dlg.Engine().m_targets[1].m_mailRemaining, before.m_mailRemaining);
    EXPECT_EQ(dlg.Engine().m_targets[0].m_nextUpdate, m_world.now + 60);
    EXPECT_EQ(dlg.m_listCtrl->GetSelectedIndices(), std::vector<int>{1}); // the rows' refresh
    EXPECT_TRUE(dlg.Action(ID_RUN)->isEnabled());
    dlg.Engine().OnTimer(); // due "now": not before the next second
    EXPECT_EQ(Pending(), "....");
    m_world.now += 1;
    dlg.Engine().OnTimer();
    dlg.Engine().OnTimer();
    dlg.Engine().OnTimer();
    EXPECT_EQ(Pending(), ".PPP");
    EXPECT_EQ(dlg.Engine().m_targets[1].m_prevStatus, STATUS_NG);
    EXPECT_EQ(dlg.Engine().m_targets[2].m_prevStatus, STATUS_OK);

    // Run on a target still being checked: a second check runs beside the first.
    SelectRows({1});
    dlg.Action(ID_RUN)->trigger();
    m_world.now += 1;
    dlg.Engine().OnTimer();
    EXPECT_EQ(Running(), 4);
    ASSERT_TRUE(Results());
    const std::string log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log; // b three times
}

TEST_F(WindowMonitor, ResultsUpdateRowsStatusBarLogAndIcon) {
    DlgMain& dlg = Open(Line("up", "80", 5, "web") + Line("down", "81", 1, ""));
    const auto pictures = MakeStatusPictures();
    EXPECT_EQ(dlg.StatusText(), ""); // empty until the first result
    m_world.Answer(Url("down", "81"), 255);
    m_world.now += 1;
    dlg.Engine().OnTimer();
    ASSERT_TRUE(Results());
    EXPECT_EQ(Picture(0), pictures[IMAGE_OK].toImage());
    EXPECT_EQ(Cell(0, 3), "2024/03/07 09:05'03");
    EXPECT_EQ(Cell(0, 4), "2024/03/07 09:10'03");
    EXPECT_EQ(dlg.StatusText(), "No Error");
    EXPECT_FALSE(m_folder.Exists("error_log.txt")); // a success writes nothing
    EXPECT_TRUE(TrayShowsNormal());

    dlg.Engine().OnTimer();
    ASSERT_TRUE(Results());
    EXPECT_EQ(Picture(1), pictures[IMAGE_NG].toImage());
    EXPECT_EQ(dlg.StatusText(), "1 Response Failure");
    EXPECT_EQ(Log(), "NG 2024/03/07 09:05'03 down:81/ \r\n");
    EXPECT_TRUE(TrayShowsAlert());

    // A success elsewhere while one fails: the alert stays.
    SelectRows({0});
    dlg.Action(ID_RUN)->trigger();
    m_world.now += 1;
    dlg.Engine().OnTimer();
    ASSERT_TRUE(Results());
    EXPECT_EQ(dlg.StatusText(), "1 Response Failure");
    EXPECT_TRUE(TrayShowsAlert());
    // While the failing one is checked again it still counts as failing and stays red.
    m_world.Answer(Url("down", "81"), 0);
    m_world.now += 60;
    dlg.Engine().OnTimer();
    EXPECT_EQ(Picture(1), pictures[IMAGE_NG].toImage());
    ASSERT_TRUE(Results());
    EXPECT_EQ(dlg.StatusText(), "No Error");
    EXPECT_TRUE(TrayShowsNormal());
    EXPECT_EQ(Log(), "NG 2024/03/07 09:05'03 down:81/ \r\n");
}

// The result of a target changed or deleted while its check ran still reaches the log, from the
// probe's own copy; it updates no target and leaves no failing state behind. Two rows of one
// address and port are two targets: each result goes to the row that was checked.
TEST_F(WindowMonitor, ResultsOfChangedOrDeletedTargetsAndDuplicates) {
    DlgMain& dlg = Open(Line("gone", "1", 1, "was here") + Line("dup", "2", 1, "first") +
                        Line("dup", "2", 1, "second") + Line("moved", "3", 1, "before"));
    m_world.defaultResult = 7;
    m_world.now += 1;
    dlg.Engine().OnTimer(); // gone
    SelectRows({0});
    dlg.Action(ID_DELETE)->trigger();
    ASSERT_EQ(dlg.Engine().m_targets.size(), 3u);
    ASSERT_TRUE(Results());
    EXPECT_EQ(Log(), "NG 2024/03/07 09:05'03 gone:1/ was here\r\n");
    EXPECT_EQ(dlg.StatusText(), "No Error"); // counts only the targets there are
    EXPECT_TRUE(TrayShowsNormal());
    EXPECT_FALSE(dlg.Engine().Alerts().FailingSince(TargetKey("gone", "1"))) << "no ghost failing";
    EXPECT_EQ(dlg.Engine().m_targets[0].m_status, STATUS_PENDING);

    // Each duplicate's result goes to its own row, and each waits its own interval.
    dlg.Engine().OnTimer();
    dlg.Engine().OnTimer();
    ASSERT_TRUE(Results());
    for (int row : {0, 1}) {
        EXPECT_EQ(dlg.Engine().m_targets[row].m_status, STATUS_NG) << row;
        EXPECT_EQ(dlg.Engine().m_targets[row].m_nextUpdate, m_world.now + 60) << row;
    }
    EXPECT_NE(Log().find("dup:2/ first\r\n"), std::string::npos);
    EXPECT_NE(Log().find("dup:2/ second\r\n"), std::string::npos);

    // A target changed to another address while its check ran: the result is of neither.
    dlg.Engine().OnTimer(); // moved
    PropertyTexts moved;
    moved.address = "elsewhere";
    moved.port = "3";
    moved.interval = "1";
    dlg.Engine().ModifyRows({2}, moved);
    ASSERT_TRUE(Results());
    EXPECT_EQ(dlg.Engine().m_targets[2].m_address, "elsewhere");
    EXPECT_NE(dlg.Engine().m_targets[2].m_status, STATUS_NG);
    EXPECT_FALSE(dlg.Engine().Alerts().FailingSince(TargetKey("moved", "3")));
    EXPECT_FALSE(dlg.Engine().Alerts().FailingSince(TargetKey("elsewhere", "3")));
}

TEST_F(WindowMonitor, ViewErrorLogOpensTheFileAndEndingStopsTheTimer) {
    DlgMain& dlg = Open("");
    ASSERT_TRUE(dlg.Action(ID_VIEW_ERROR_LOG)->isEnabled());
    dlg.Action(ID_VIEW_ERROR_LOG)->trigger();
    EXPECT_EQ(m_world.opened, std::vector<std::string>{m_folder.File("error_log.txt")});
    EXPECT_TRUE(dlg.Engine().CheckTimer().isActive());
    dlg.close();
    EXPECT_FALSE(dlg.Engine().CheckTimer().isActive());
}

// Nothing stood in: the real one-second timer, the real clock and the real requests against
// servers on the loopback interface.
TEST(MonitorEndToEnd, RealTimerFillsRowsAndStatusBar) {
    LoopbackServer http(LoopbackServer::Kind::HTTP);
    const int closed = ClosedPort();
    TestFolder folder;
    folder.Write("Settings.txt", HEADER + Line("127.0.0.1", std::to_string(http.Port()), 1, "up") +
                                     Line("127.0.0.1", std::to_string(closed), 1, "down"));
    DlgMain dlg(folder.Path());
    ASSERT_TRUE(WaitUntil(
        [&] {
            return dlg.Engine().m_targets[0].m_status == STATUS_OK &&
                   dlg.Engine().m_targets[1].m_status == STATUS_NG;
        },
        8000));
    EXPECT_EQ(dlg.StatusText(), "1 Response Failure");
    const auto* model = dlg.m_listCtrl->model();
    EXPECT_FALSE(model->index(0, 3).data().toString().isEmpty());
    EXPECT_FALSE(model->index(1, 4).data().toString().isEmpty());
    EXPECT_EQ(http.Requests().size(), 1u);
    EXPECT_NE(folder.Read("error_log.txt").find(":" + std::to_string(closed) + "/ down\r\n"),
              std::string::npos);
}

// Where no application opens text files (no xdg-open, or one that finds none), the log shows in
// the program's own viewer at its end, and follows lines appended while it is open. An opener
// that takes the file gets it, and no viewer comes.
TEST_F(WindowMonitor, ViewErrorLogShowsTheLogWhereNothingOpensIt) {
    std::string log;
    for (int i = 0; i < 300; ++i) {
        log += "NG 03/07/2024 09:05'" + std::to_string(i % 60) + " 127.0.0.1:80/ line " +
               std::to_string(i) + "\r\n";
    }
    TestFolder bin; // the only folder on the PATH
    const QByteArray oldPath = qgetenv("PATH");
    const QByteArray oldBrowser = qgetenv("BROWSER");
    qputenv("PATH", QByteArray::fromStdString(bin.Path()));
    qunsetenv("BROWSER");
    struct Case {
        const char* name;
        const char* opener; // the xdg-open on the PATH; none when null
        bool viewer;
    };
    for (const Case& c : {Case{"no opener", nullptr, true},
                          Case{"an opener that finds no application", "exit 3", true},
                          Case{"an opener that takes it", "echo \"$1\" > \"$0.took\"", false}}) {
        m_folder.Write("error_log.txt", log);
        std::filesystem::remove(bin.File("xdg-open"));
        if (c.opener) {
            bin.Write("xdg-open", std::string("#!/bin/sh\n") + c.opener + "\n");
            std::filesystem::permissions(bin.File("xdg-open"), std::filesystem::perms::owner_all);
        }
        DlgMain::Services services = m_world.Services();
        services.openFile = DlgMain::DefaultServices().openFile;
        m_dlg.reset();
        m_dlg = std::make_unique<DlgMain>(m_folder.Path(), services);
        m_dlg->show();
        m_dlg->Action(ID_VIEW_ERROR_LOG)->trigger();
        if (!c.viewer) {
            ASSERT_TRUE(WaitUntil([&] { return bin.Exists("xdg-open.took"); })) << c.name;
            EXPECT_EQ(bin.Read("xdg-open.took"), m_folder.File("error_log.txt") + "\n");
            WaitUntil([] { return false; }, 300); // a viewer would come now
            EXPECT_EQ(m_dlg->ErrorLogView(), nullptr) << c.name;
            continue;
        }
        ASSERT_TRUE(WaitUntil([&] {
            return m_dlg->ErrorLogView() && m_dlg->ErrorLogView()->isVisible();
        })) << c.name;
        QPlainTextEdit* text = m_dlg->ErrorLogView()->Text();
        EXPECT_TRUE(text->isReadOnly());
        EXPECT_EQ(text->blockCount(), 300) << c.name;
        EXPECT_TRUE(text->toPlainText().endsWith("127.0.0.1:80/ line 299")) << c.name;
        QScrollBar* bar = text->verticalScrollBar();
        EXPECT_GT(bar->maximum(), 0);
        EXPECT_EQ(bar->value(), bar->maximum()) << c.name; // at the newest line

        // A failure logged while it is open shows, still at the end, its fields apart.
        std::ofstream(m_folder.File("error_log.txt"), std::ios::app | std::ios::binary)
            << "NG 03/07/2024 09:06'00 127.0.0.1:81/ newest\tHTTP 503\t[Send mail success]\r\n";
        EXPECT_TRUE(WaitUntil([&] {
            return text->toPlainText().endsWith("81/ newest" + TAB_SHOWN + "HTTP 503" + TAB_SHOWN +
                                                "[Send mail success]");
        })) << c.name;
        EXPECT_EQ(text->blockCount(), 301);
        EXPECT_EQ(bar->value(), bar->maximum()) << c.name;
        // Asked again, the same viewer comes forward.
        ErrorLogViewer* first = m_dlg->ErrorLogView();
        m_dlg->Action(ID_VIEW_ERROR_LOG)->trigger();
        WaitUntil([] { return false; }, 300);
        EXPECT_EQ(m_dlg->ErrorLogView(), first);
        EXPECT_TRUE(m_dlg->Engine().CheckTimer().isActive());
    }
    qputenv("PATH", oldPath);
    if (!oldBrowser.isNull()) {
        qputenv("BROWSER", oldBrowser);
    }
}
