// The history as the user meets it: the History window over a prepared file, the rows'
// tooltips and status texts, and the window's own results going into the history.
#include "../TestFolder.h"
#include "FakeWorld.h"
#include "HistoryFill.h"
#include "Settle.h"

#include "app/Commands.h"
#include "app/DlgMain.h"
#include "app/HistoryWindow.h"
#include "listview/TargetListCtrl.h"
#include "monitor/DlgCom.h"

#include <QAction>
#include <QChart>
#include <QLineSeries>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>

namespace {
constexpr TimeMs NOW = 1709802000000 + 40 * MS_PER_DAY; // on the hour, 2024-04-16 09:00 UTC
constexpr TimeMs MIN = MS_PER_MINUTE;

// A target checked every minute, answered in 10 to 19 ms by turns, refused for 30 minutes
// yesterday; the program did not run for one day 20 days ago.
struct PreparedHistory {
    PreparedHistory() {
        FilledTarget web{"127.0.0.1", "8080", 1, nullptr};
        web.result = [](TimeMs t) {
            const TimeMs minute = (t - (NOW - MS_PER_DAY)) / MIN;
            if (minute >= 600 && minute < 630) {
                return FailedWith(HttpOutcome::REFUSED, 7, 1);
            }
            return AnsweredIn(10 + static_cast<int>((t / MIN) % 10));
        };
        FillHistory(folder.Path(), {web},
                    {{NOW - 35 * MS_PER_DAY, NOW - 20 * MS_PER_DAY}, {NOW - 19 * MS_PER_DAY, NOW}});
        store = std::make_unique<HistoryStore>(folder.Path(), [] { return NOW; });
    }
    TestFolder folder;
    std::unique_ptr<HistoryStore> store;
};
} // namespace

// The figures and the outages of each range; long ranges from the hourly summaries, whose
// 95th percentile is within a bucket of the true one.
TEST(HistoryWindow, FiguresAndOutagesOfEachRange) {
    PreparedHistory history;
    HistoryWindow window(
        *history.store, "127.0.0.1", "8080", [] { return NOW; }, [] { return 0; });
    window.show();
    EXPECT_EQ(window.windowTitle(), "History - 127.0.0.1:8080");
    struct Case {
        HistoryRange range;
        QStringList figures; // uptime, checks, failures, mean, 95th percentile
        int outages;
    };
    const Case cases[] = {
        {HistoryRange::DAY, {"97.92 % of the observed time", "1440", "30", "14 ms", "19 ms"}, 1},
        {HistoryRange::WEEK, {"99.70 % of the observed time", "10080", "30", "14 ms", "19 ms"}, 1},
        // 29 days seen: the day the program did not run counts neither way
        {HistoryRange::MONTH,
         {"99.93 % of the observed time", "41760", "30", "14 ms", "about 20 ms"},
         1},
        {HistoryRange::YEAR,
         {"99.94 % of the observed time", "48960", "30", "14 ms", "about 20 ms"},
         1},
    };
    for (const auto& c : cases) {
        QTest::mouseClick(window.RangeButton(c.range), Qt::LeftButton);
        EXPECT_EQ(window.Range(), c.range);
        EXPECT_EQ(window.Figures(), c.figures) << int(c.range);
        ASSERT_EQ(window.OutageList()->topLevelItemCount(), c.outages);
        const QTreeWidgetItem* outage = window.OutageList()->topLevelItem(0);
        EXPECT_EQ(outage->text(0), "2024/04/15 19:00'00"); // the chosen format, UTC here
        EXPECT_EQ(outage->text(1), "2024/04/15 19:30'00");
        EXPECT_EQ(outage->text(2), "30 min");
        EXPECT_EQ(outage->text(3), "refused");
        // At most two points per pixel column, and a gap where the program did not run.
        int points = 0;
        int failureMarks = 0;
        for (QAbstractSeries* series : window.Chart()->series()) {
            auto* line = qobject_cast<QLineSeries*>(series);
            ASSERT_NE(line, nullptr);
            (series->name() == "Failures" ? failureMarks : points) +=
                static_cast<int>(line->count());
        }
        // A tick (up and down again) per pixel column with failures: 30 of them at most.
        EXPECT_GT(failureMarks, 0) << int(c.range);
        EXPECT_LE(failureMarks, 3 * 30) << int(c.range);
        EXPECT_LE(points, 2 * window.width()) << int(c.range);
        EXPECT_GT(points, 0) << int(c.range);
        const std::size_t lines = window.Report().lines.size();

        EXPECT_EQ(lines, c.range == HistoryRange::MONTH || c.range == HistoryRange::YEAR ? 2u : 1u)
            << int(c.range);
    }
    EXPECT_TRUE(window.ProblemText().isEmpty());
    // Keyboard: Escape closes it.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
}

// The raw results of the range as CSV: UTC times, the outcome's name, the status only when
// answered, and texts quoted where they must be.
TEST(HistoryWindow, CsvOfTheRange) {
    PreparedHistory history;
    HistoryWindow window(
        *history.store, "127.0.0.1", "8080", [] { return NOW; }, [] { return 1; });
    TestFolder out;
    window.chooseExportPath = [&] { return QString::fromStdString(out.File("day.csv")); };
    QTest::mouseClick(window.ExportButton(), Qt::LeftButton);
    const std::string csv = out.Read("day.csv");
    const std::pair<std::string, bool> expected[] = {
        {"time_utc,address,port,outcome,http_status,duration_ms\r\n", true},
        {"\r\n2024-04-15T09:00:00.000Z,127.0.0.1,8080,answered,200,10\r\n", true},
        {"\r\n2024-04-15T19:00:00.000Z,127.0.0.1,8080,refused,,1\r\n", true},
        {"\r\n2024-04-16T08:59:00.000Z,127.0.0.1,8080,answered,200,19\r\n", true},
        {"2024-04-15T08:59:00", false}, // before the range
    };
    for (const auto& [line, present] : expected) {
        EXPECT_EQ(csv.find(line) != std::string::npos, present) << line;
    }
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1441);

    history.store->Record("a,\"b\"", "80", [] {
        CheckRecord r = FailedWith(HttpOutcome::NO_ANSWER, 28, 10000);
        r.startMs = NOW - MIN;
        return r;
    }());
    ASSERT_TRUE(history.store->Flush());
    EXPECT_EQ(HistoryCsv(*history.store, "a,\"b\"", "80", NOW - MS_PER_DAY, NOW),
              "time_utc,address,port,outcome,http_status,duration_ms\r\n"
              "2024-04-16T08:59:00.000Z,\"a,\"\"b\"\"\",80,no-answer,,10000\r\n");
}

namespace {
const char* const TWO_TARGETS =
    "\"640\",\"480\"\r\n\"60\",\"120\",\"60\",\"150\",\"150\",\"160\"\r\n0\r\n"
    "\"127.0.0.1\",\"8001\",\"1\",\"first\",\"-1\"\r\n"
    "\"127.0.0.2\",\"8002\",\"1\",\"\",\"-1\"\r\n"
    "\"127.0.0.3\",\"8003\",\"1\",\"\",\"-1\"\r\n";

class WindowHistory : public ::testing::Test {
protected:
    DlgMain& Open() {
        m_folder.Write("Settings.txt", TWO_TARGETS);
        HttpResult slow;
        slow.outcome = HttpOutcome::ANSWERED;
        slow.httpStatus = 503;
        slow.duration = std::chrono::milliseconds(12);
        m_world.AnswerWith("http://127.0.0.1:8001/", slow);
        m_world.Answer("http://127.0.0.2:8002/", 7);
        m_dlg = std::make_unique<DlgMain>(m_folder.Path(), m_world.Services());
        m_dlg->show();
        Settle();
        return *m_dlg;
    }
    // One tick's check, handled to its end.
    void Check() {
        m_world.now += 1;
        m_dlg->OnTimer();
        ASSERT_TRUE(WaitUntil([this] { return m_dlg->findChildren<DlgCom*>().isEmpty(); }));
    }
    QString Status(int row) const {
        return m_dlg->m_listCtrl->model()->index(row, 0).data(Qt::AccessibleTextRole).toString();
    }
    QString Tip(int row, int column) const {
        return m_dlg->m_listCtrl->model()->index(row, column).data(Qt::ToolTipRole).toString();
    }

    TestFolder m_folder;
    FakeWorld m_world;
    std::unique_ptr<DlgMain> m_dlg;
};
} // namespace

// Every result goes into the history with why and how fast; the rows say their state in words
// and tell their history on hover, in every column.
TEST_F(WindowHistory, ResultsAreRecordedAndTheRowsTellThem) {
    DlgMain& dlg = Open();
    EXPECT_EQ(Status(0), "not checked yet");
    EXPECT_EQ(Tip(0, 3), "127.0.0.1:8001 - first\nNever checked yet.");
    m_world.now += 1;
    dlg.OnTimer(); // a's check runs
    EXPECT_EQ(Status(0), "checking");
    ASSERT_TRUE(WaitUntil([&] { return dlg.findChildren<DlgCom*>().isEmpty(); }));
    Check(); // b's
    EXPECT_EQ(Status(0), "answered");
    EXPECT_EQ(Status(1), "failed");

    m_world.now += 10;
    ASSERT_TRUE(dlg.History().Flush());
    const auto a = dlg.History().Results("127.0.0.1", "8001", 0, NOW * 100);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].outcome, HttpOutcome::ANSWERED);
    EXPECT_EQ(a[0].httpStatus, 503);
    EXPECT_EQ(a[0].durationMs, 12);
    EXPECT_EQ(a[0].intervalMinutes, 1u);
    EXPECT_EQ(a[0].startMs, (m_world.now - 11) * 1000);
    EXPECT_EQ(dlg.History().Results("127.0.0.2", "8002", 0, NOW * 100)[0].outcome,
              HttpOutcome::REFUSED);

    for (int column = 0; column < 6; ++column) {
        EXPECT_EQ(Tip(0, column).toStdString(),
                  "127.0.0.1:8001 - first\nLast check: answered HTTP 503 in 12 ms at 2024/03/07 "
                  "09:05'03\n"
                  "Uptime: 100.00 % over 24 hours, 100.00 % over 7 days\nNo outage recorded.");
    }
    EXPECT_EQ(Tip(1, 1).toStdString(),
              "127.0.0.2:8002\nLast check: refused at 2024/03/07 09:05'04\n"
              "Uptime: 0.00 % over 24 hours, 0.00 % over 7 days\n"
              "Last outage: began 2024/03/07 09:05'04, ongoing (10 s so far), refused");
}

// View > History (and Ctrl+H) opens one window per target, for the first selected one; again
// raises it; it follows results as they come.
TEST_F(WindowHistory, HistoryCommandOpensOneWindowPerTargetThatFollowsResults) {
    DlgMain& dlg = Open();
    EXPECT_FALSE(dlg.Action(ID_HISTORY)->isEnabled());
    QWidget* rows = dlg.m_listCtrl->viewport();
    auto centre = [&](int row) {
        return dlg.m_listCtrl->visualRect(dlg.m_listCtrl->model()->index(row, 1)).center();
    };
    dlg.activateWindow();
    QTest::mouseClick(rows, Qt::LeftButton, {}, centre(0));
    QTest::mouseClick(rows, Qt::LeftButton, Qt::ControlModifier, centre(2));
    ASSERT_TRUE(dlg.Action(ID_HISTORY)->isEnabled());
    QTest::keyClick(dlg.m_listCtrl, Qt::Key_H, Qt::ControlModifier);
    HistoryWindow* window = dlg.HistoryWindowOf("127.0.0.1", "8001");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "History - 127.0.0.1:8001");
    EXPECT_EQ(window->Report().checks, 0);
    dlg.Action(ID_HISTORY)->trigger();
    EXPECT_EQ(dlg.findChildren<HistoryWindow*>().size(), 1);

    Check(); // a's result arrives; the window follows within a second or two
    m_world.now += 1;
    EXPECT_TRUE(WaitUntil([&] { return window->Report().checks == 1; }));
    EXPECT_EQ(window->Figures().at(3), "12 ms");

    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(WaitUntil([&] { return dlg.HistoryWindowOf("127.0.0.1", "8001") == nullptr; }));
}

// A history that cannot be written changes nothing of the monitoring: rows, status bar and
// error log as always; the tooltip says why there is no history.
TEST_F(WindowHistory, HistoryTroubleNeverTouchesMonitoring) {
    std::filesystem::create_directory(m_folder.File("History.sqlite")); // not a file
    DlgMain& dlg = Open();
    Check();
    Check();
    EXPECT_EQ(Status(1), "failed");
    EXPECT_EQ(dlg.StatusText(), "1 Response Failure");
    EXPECT_NE(m_folder.Read("error_log.txt").find(" 127.0.0.2:8002/ \r\n"), std::string::npos);
    EXPECT_FALSE(dlg.History().Problem().empty());
    const QString tip = Tip(1, 2);
    EXPECT_TRUE(tip.contains("Last check: refused at")) << tip.toStdString();
    EXPECT_TRUE(tip.contains("\nHistory unavailable: ")) << tip.toStdString();
}
