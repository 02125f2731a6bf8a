// The history as the user meets it: the History window over a prepared file, the rows'
// tooltips and status texts, and the window's own results going into the history.
#include "../TestFolder.h"
#include "FakeWorld.h"
#include "HistoryFill.h"
#include "KeyboardOrder.h"
#include "Settle.h"

#include "app/Commands.h"
#include "app/DlgMain.h"
#include "app/HistoryWindow.h"
#include "listview/TargetListCtrl.h"
#include "monitor/DlgCom.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QTest>
#include <QTreeWidget>
#include <QValueAxis>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

namespace {
constexpr TimeMs NOW = 1709802000000 + 40 * MS_PER_DAY; // on the hour, 2024-04-16 09:00 UTC
constexpr TimeMs MIN = MS_PER_MINUTE;

// The prepared month of HistoryFill.h, opened at its end.
struct PreparedHistory {
    // damage: done to the file once it is written, before the program opens it again.
    explicit PreparedHistory(const std::function<void(const std::string& path)>& damage = {}) {
        FillPreparedMonth(folder.Path(), NOW);
        if (damage) {
            damage(folder.File("History.sqlite"));
        }
        store = std::make_unique<HistoryStore>(
            folder.Path(), [] { return NOW; },
            [this](const std::string& line) { reported.push_back(line); });
    }
    TestFolder folder;
    std::vector<std::string> reported;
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
        QStringList ticks;
        QStringList legend;
        std::size_t lines; // broken by the 30 minutes refused, or the day not observed, where
                           // that is longer than a column
        const char* description;
    };
    const QStringList banded = {"Middle 80 % of answers", "Median response time", "Failed checks"};
    const Case cases[] = {
        // Columns of a few minutes hold too few answers for a band.
        {HistoryRange::DAY,
         {"97.92 % of the observed time", "1440", "30", "14 ms", "19 ms"},
         1,
         {"12:00", "18:00", "04/16", "06:00"},
         {"Median response time", "Failed checks"},
         2,
         "Median response time over 24 hours: 14 ms; 95th percentile 19 ms; 30 failed checks"},
        {HistoryRange::WEEK,
         {"99.70 % of the observed time", "10080", "30", "14 ms", "19 ms"},
         1,
         {"04/10", "04/11", "04/12", "04/13", "04/14", "04/15", "04/16"},
         banded,
         1,
         "Median response time over 7 days: 14 ms; 95th percentile 19 ms; 30 failed checks"},
        // 29 days seen: the day the program did not run counts neither way; the median from the
        // buckets lies between the two middle answers (14.5 ms)
        {HistoryRange::MONTH,
         {"99.93 % of the observed time", "41760", "30", "14 ms", "about 19 ms"},
         1,
         {"03/18", "03/25", "04/01", "04/08", "04/15"}, // Mondays
         banded,
         2,
         "Median response time over 30 days: about 15 ms; 95th percentile about 19 ms; 30 failed "
         "checks"},
        {HistoryRange::YEAR,
         {"99.94 % of the observed time", "48960", "30", "14 ms", "about 19 ms"},
         1,
         {"2023/05", "2023/07", "2023/09", "2023/11", "2024/01", "2024/03"},
         banded,
         1,
         "Median response time over 1 year: about 15 ms; 95th percentile about 19 ms; 30 failed "
         "checks"},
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
        EXPECT_EQ(outage->toolTip(3), "refused"); // whole, whatever the column's width
        // The median per stretch of answers, broken where the target was down or the program
        // did not run for longer than a column; its band where a column holds enough answers
        // for one; failures as marks of their own; a legend of what is drawn.
        int points = 0;
        int failureMarks = 0;
        QStringList legend;
        for (QAbstractSeries* series : window.Chart()->series()) {
            if (auto* marks = qobject_cast<QScatterSeries*>(series)) {
                failureMarks += static_cast<int>(marks->count());
            } else if (auto* line = qobject_cast<QLineSeries*>(series)) {
                points += static_cast<int>(line->count());
            } else {
                EXPECT_NE(qobject_cast<QAreaSeries*>(series), nullptr);
            }
            for (QLegendMarker* marker : window.Chart()->legend()->markers(series)) {
                legend << marker->label();
            }
        }
        legend.removeDuplicates(); // each stretch of answers has its band and line
        EXPECT_EQ(legend, c.legend) << int(c.range);
        EXPECT_TRUE(window.Chart()->legend()->isVisible());
        EXPECT_GT(failureMarks, 0) << int(c.range);
        EXPECT_LE(failureMarks, 30) << int(c.range);
        EXPECT_LE(points, window.width()) << int(c.range);
        EXPECT_GT(points, 0) << int(c.range);
        EXPECT_EQ(window.Report().lines.size(), c.lines) << int(c.range);
        // What a screen reader hears of the chart and the strip: the range's median, and the
        // time seen down as it was, not the width of the columns it falls in.
        EXPECT_EQ(window.ChartView()->accessibleDescription().toStdString(), c.description);
        EXPECT_TRUE(window.Strip()->accessibleDescription().contains("; seen down: 30 min; "))
            << window.Strip()->accessibleDescription().toStdString();
        // Ticks at round times in the chosen date format; 0 to 20 ms by fives.
        auto* time = qobject_cast<QCategoryAxis*>(window.Chart()->axes(Qt::Horizontal).value(0));
        ASSERT_NE(time, nullptr);
        EXPECT_EQ(time->categoriesLabels(), c.ticks) << int(c.range);
        const auto* ms = qobject_cast<QValueAxis*>(window.Chart()->axes(Qt::Vertical).value(0));
        ASSERT_NE(ms, nullptr);
        EXPECT_EQ(ms->max(), 20);
        EXPECT_EQ(ms->tickCount(), 5);
        // The strip: down where the failures are, unknown where the program did not run.
        std::set<SpanState> states;
        for (const Span& span : window.Report().strip) {
            states.insert(span.state);
        }
        EXPECT_TRUE(states.contains(SpanState::DOWN)) << int(c.range);
        EXPECT_EQ(states.contains(SpanState::UNKNOWN),
                  c.range == HistoryRange::MONTH || c.range == HistoryRange::YEAR)
            << int(c.range);
    }
    EXPECT_TRUE(window.ProblemText().isEmpty());
    // Keyboard: Escape closes it.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
}

// The window fits a 1366x768 screen at 150 % (910x512 in the window's own pixels, a title bar
// taken off) without a scroll area around it: only the outage list scrolls. Every tick label
// lies whole inside the chart, however small. The keyboard reaches everything in the order it
// is laid out, the range buttons with access keys of their own.
TEST(HistoryWindow, FitsASmallScreenAtLargeScaleAndWorksByKeyboard) {
    PreparedHistory history;
    HistoryWindow window(
        *history.store, "127.0.0.1", "8080", [] { return NOW; }, [] { return 0; });
    const QSize least = window.minimumSizeHint().expandedTo(window.minimumSize());
    EXPECT_LE(least.width(), 1366 * 2 / 3) << least.width();
    EXPECT_LE(least.height(), 768 * 2 / 3 - 40) << least.height();
    std::vector<QAbstractScrollArea*> scrolling;
    for (QAbstractScrollArea* area : window.findChildren<QAbstractScrollArea*>()) {
        if (area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff) {
            scrolling.push_back(area);
        }
    }
    EXPECT_EQ(scrolling, std::vector<QAbstractScrollArea*>{window.OutageList()});

    // Ticks on the range's first and last minutes (12:00 and 06:00 of 24 hours, at 6 hours a
    // step) at the least size and a pleasant one.
    for (const TimeMs now : {NOW - 3 * MS_PER_HOUR + 5 * MIN, NOW + 3 * MS_PER_HOUR - 5 * MIN}) {
        HistoryWindow edges(
            *history.store, "127.0.0.1", "8080", [now] { return now; }, [] { return 0; });
        for (const QSize size : {least, QSize(820, 640)}) {
            edges.resize(size);
            edges.show();
            edges.Refresh();
            Settle();
            auto* time = qobject_cast<QCategoryAxis*>(edges.Chart()->axes(Qt::Horizontal).value(0));
            ASSERT_NE(time, nullptr);
            const QRectF plot = edges.Chart()->plotArea();
            const QFontMetrics metrics(time->labelsFont());
            for (const QString& label : time->categoriesLabels()) {
                const qreal at = plot.left() + (time->endValue(label) - time->min()) /
                                                   (time->max() - time->min()) * plot.width();
                const qreal half = metrics.horizontalAdvance(label) / 2.0;
                EXPECT_GE(at - half, 0) << label.toStdString() << " at " << size.width();
                EXPECT_LE(at + half, edges.Chart()->size().width())
                    << label.toStdString() << " at " << size.width();
            }
        }
    }
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.RangeButton(HistoryRange::DAY)->setFocus();
    ExpectKeyboardWorks(&window, {});
    // Access keys, as a person presses them: to the control that has the focus; the button
    // shows itself pressed a moment before it acts.
    const struct {
        Qt::Key key;
        HistoryRange range;
    } keys[] = {{Qt::Key_Y, HistoryRange::YEAR},
                {Qt::Key_1, HistoryRange::HOUR},
                {Qt::Key_6, HistoryRange::SIX_HOURS},
                {Qt::Key_2, HistoryRange::DAY},
                {Qt::Key_3, HistoryRange::MONTH},
                {Qt::Key_7, HistoryRange::WEEK}};
    for (const auto& k : keys) {
        QTest::keyClick(QApplication::focusWidget(), k.key, Qt::AltModifier);
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.Range() == k.range; }, 5000)) << k.key;
    }
}

// Pages of the file overwritten (as a failing disk would leave them): the range that reads them
// says the history is unavailable and why, shows no figure of what it could read, and the file
// is set aside for a new one.
TEST(HistoryWindow, DamagedPagesMakeTheHistoryUnavailable) {
    PreparedHistory history([](const std::string& path) {
        const auto pages = std::filesystem::file_size(path) / 4096;
        // Three pages among those that hold the last week's results.
        const std::string dd = "dd if=/dev/zero of='" + path +
                               "' bs=4096 count=3 seek=" + std::to_string(pages * 17 / 20) +
                               " conv=notrunc status=none";
        ASSERT_EQ(std::system(dd.c_str()), 0);
    });
    HistoryWindow window(
        *history.store, "127.0.0.1", "8080", [] { return NOW; }, [] { return 0; });
    QTest::mouseClick(window.RangeButton(HistoryRange::WEEK), Qt::LeftButton);
    EXPECT_EQ(window.Figures(), QStringList({"-", "-", "-", "-", "-"}));
    EXPECT_TRUE(window.Report().lines.empty());
    EXPECT_EQ(window.Report().checks, 0);
    EXPECT_TRUE(window.ProblemText().startsWith("History unavailable: History.sqlite was damaged; "
                                                "kept as "))
        << window.ProblemText().toStdString();
    ASSERT_EQ(history.reported.size(), 1u);
    EXPECT_NE(history.reported[0].find("could not be read"), std::string::npos);
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(history.folder.Path())) {
        aside += entry.path().filename().string().starts_with("History.unreadable-");
    }
    EXPECT_EQ(aside, 1);
}

// The raw results of the range as CSV: UTC times, the outcome's name, the status only when
// answered, each row marked raw.
TEST(HistoryWindow, CsvOfTheRange) {
    PreparedHistory history;
    HistoryWindow window(
        *history.store, "127.0.0.1", "8080", [] { return NOW; }, [] { return 1; });
    window.show();
    TestFolder out;
    window.chooseExportPath = [&] { return QString::fromStdString(out.File("day.csv")); };
    QTest::mouseClick(window.ExportButton(), Qt::LeftButton);
    const std::string csv = out.Read("day.csv");
    const std::pair<std::string, bool> expected[] = {
        {"kind,time_utc,date_time_utc,address,port,outcome,http_status,duration_ms,checks,failures,"
         "fastest_ms,slowest_ms,up_ms,down_ms\r\n",
         true},
        {"\r\nraw,2024-04-15T09:00:00.000Z,2024-04-15 09:00:00,127.0.0.1,8080,answered,200,10,1,0,"
         "10,10,,\r\n",
         true},
        {"\r\nraw,2024-04-15T19:00:00.000Z,2024-04-15 "
         "19:00:00,127.0.0.1,8080,refused,,1,1,1,,,,\r\n",
         true},
        {"\r\nraw,2024-04-16T08:59:00.000Z,2024-04-16 08:59:00,127.0.0.1,8080,answered,200,19,1,0,"
         "19,19,,\r\n",
         true},
        {"2024-04-15T08:59:00", false}, // before the range
        {"hourly", false},
    };
    for (const auto& [line, present] : expected) {
        EXPECT_EQ(csv.find(line) != std::string::npos, present) << line;
    }
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1441);
    EXPECT_EQ(window.ExportNote().toStdString(), "Exported 1440 results.");
    // Said under the button, above the chart: where the eye is after the press.
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        if (label->text() == window.ExportNote()) {
            EXPECT_TRUE(label->isVisible());
            EXPECT_GE(label->y(), window.ExportButton()->geometry().bottom());
            EXPECT_LT(label->geometry().bottom(), window.ChartView()->y());
        }
    }
}

// Texts quoted as RFC 4180 says, and those a spreadsheet would take for a formula kept as text;
// LibreOffice makes no formula cell of them, and reads the times beside the ISO ones as dates.
TEST(HistoryWindow, CsvTextsStayTexts) {
    const std::pair<std::string, std::string> fields[] = {
        {"plain", "plain"},
        {"a,\"b\"", "\"a,\"\"b\"\"\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"=1+2", "\"'=1+2\""},
        {"+1", "\"'+1\""},
        {"-1", "\"'-1\""},
        {"@SUM(1;2)", "\"'@SUM(1;2)\""},
        {"\tx", "\"'\tx\""},
        {"\rx", "\"'\rx\""},
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"", ""},
        {"a=b", "a=b"},
    };
    for (const auto& [text, field] : fields) {
        EXPECT_EQ(CsvField(text), field) << text;
    }
    TestFolder folder;
    auto now = NOW;
    {
        HistoryStore store(folder.Path(), [&now] { return now; });
        for (const char* address : {"=1+2", "+3", "-4", "@SUM(1;2)", "=A1,\"x\""}) {
            for (int i = 0; i < 3; ++i) {
                CheckRecord r = AnsweredIn(10 + i);
                r.startMs = NOW - (3 - i) * MIN;
                r.intervalMinutes = 1;
                store.Record(address, "=80", r);
            }
        }
        ASSERT_TRUE(store.Flush());
        std::string all;
        for (const char* address : {"=1+2", "+3", "-4", "@SUM(1;2)", "=A1,\"x\""}) {
            const std::string csv = HistoryCsv(store, address, "=80", NOW - MS_PER_DAY, NOW).text;
            all += all.empty() ? csv : csv.substr(csv.find('\n') + 1);
        }
        folder.Write("targets.csv", all);
    }
    // Opened with "Detect special numbers" ticked, as a user does to get dates: the third
    // column's times are dates, and still no text became a formula.
    const std::string check = std::string(QUORVIL_SPREADSHEET_CHECK) + " --dates 3 '" +
                              folder.File("targets.csv") + "' 16 '=1+2' '=A1,\"x\"' '=80'";
    EXPECT_EQ(std::system(check.c_str()), 0) << check;
}

// A range that reaches back before the raw results kept: the hours before them go out as their
// summaries, marked hourly, their checks adding up to the window's; the window says so.
TEST(HistoryWindow, CsvOfAYearGivesHoursWhereResultsAreGone) {
    PreparedHistory history;
    history.store.reset();
    constexpr TimeMs LATER = NOW + 10 * MS_PER_DAY; // the first 10 days' results are pruned
    HistoryStore store(history.folder.Path(), [] { return LATER; });
    for (int i = 0; i < 8; ++i) {
        store.Maintain(HistoryStore::Budget{24 * 400, 400 * MS_PER_DAY});
    }
    ASSERT_EQ(store.FirstResultMs("127.0.0.1", "8080"), LATER - HistoryStore::RAW_KEPT_MS);
    HistoryWindow window(
        store, "127.0.0.1", "8080", [] { return LATER; }, [] { return 1; }, nullptr,
        HistoryRange::YEAR);
    TestFolder out;
    window.chooseExportPath = [&] { return QString::fromStdString(out.File("year.csv")); };
    QTest::mouseClick(window.ExportButton(), Qt::LeftButton);
    const std::string csv = out.Read("year.csv");
    int hourly = 0;
    int raw = 0;
    long checks = 0;
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, ',');) {
            fields.push_back(field);
        }
        ASSERT_EQ(fields.size(), 14u) << line;
        (fields[0] == "hourly" ? hourly : raw) += 1;
        EXPECT_TRUE(fields[0] == "hourly" || fields[0] == "raw") << line;
        checks += std::stol(fields[8]);
    }
    EXPECT_EQ(hourly, 10 * 24);
    EXPECT_EQ(raw, 24 * 1440);
    EXPECT_EQ(QString::number(checks), window.Figures().at(1));
    EXPECT_NE(
        csv.find("\r\nhourly,2024-03-12T09:00:00.000Z,2024-03-12 09:00:00,127.0.0.1,8080,,,14,"
                 "60,0,10,19,3600000,0\r\n"),
        std::string::npos);
    EXPECT_EQ(window.ExportNote().toStdString(),
              "Exported 34560 results and, before 03/22/2024 09:00'00, whose results are no longer "
              "kept, 240 hourly summaries (rows marked \"hourly\").");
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
        slow.httpStatus = 404;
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
        m_dlg->Engine().OnTimer();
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
    dlg.Engine().OnTimer(); // a's check runs
    EXPECT_EQ(Status(0), "checking");
    ASSERT_TRUE(WaitUntil([&] { return dlg.findChildren<DlgCom*>().isEmpty(); }));
    Check(); // b's
    EXPECT_EQ(Status(0), "answered");
    EXPECT_EQ(Status(1), "failed: refused");

    m_world.now += 10;
    ASSERT_TRUE(dlg.Engine().History().Flush());
    const auto a = dlg.Engine().History().Results("127.0.0.1", "8001", 0, NOW * 100);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].outcome, HttpOutcome::ANSWERED);
    EXPECT_EQ(a[0].httpStatus, 404);
    EXPECT_EQ(a[0].durationMs, 12);
    EXPECT_EQ(a[0].intervalMinutes, 1u);
    EXPECT_EQ(a[0].startMs, (m_world.now - 11) * 1000);
    EXPECT_EQ(dlg.Engine().History().Results("127.0.0.2", "8002", 0, NOW * 100)[0].outcome,
              HttpOutcome::REFUSED);

    for (int column = 0; column < 6; ++column) {
        EXPECT_EQ(Tip(0, column).toStdString(),
                  "127.0.0.1:8001 - first\nLast check: answered HTTP 404 in 12 ms at 2024/03/07 "
                  "09:05'03\n"
                  "Uptime: 100.00 % over 24 hours, 100.00 % over 7 days\nNo outage recorded.");
    }
    EXPECT_EQ(Tip(1, 1).toStdString(),
              "127.0.0.2:8002\nLast check: refused at 2024/03/07 09:05'04\n"
              "Uptime: 0.00 % over 24 hours, 0.00 % over 7 days\n"
              "Last outage: began 2024/03/07 09:05'04, ongoing (10 s so far), refused");
}

// Another program holds the file past the short wait: the tooltip says the history is busy, and
// never that there was no check or no outage; once the file is free again it tells them.
TEST_F(WindowHistory, BusyFileIsSaidToBeBusy) {
    {
        constexpr TimeMs EARLIER = 1709798400000; // 2024-03-07 08:00 UTC, before the window's run
        HistoryStore before(m_folder.Path(), [] { return EARLIER; });
        CheckRecord r = FailedWith(HttpOutcome::REFUSED, 7, 1);
        r.startMs = EARLIER;
        r.intervalMinutes = 1;
        before.Record("127.0.0.2", "8002", r);
        ASSERT_TRUE(before.Flush());
    }
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(m_folder.File("History.sqlite").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    Open();
    const std::string busy = "\nHistory busy: History.sqlite is locked by another program";
    EXPECT_EQ(Tip(1, 1).toStdString(), "127.0.0.2:8002" + busy);
    Check();
    Check();
    for (int row : {0, 1}) {
        const std::string tip = Tip(row, 1).toStdString();
        EXPECT_TRUE(tip.ends_with("at 2024/03/07 09:05'0" + std::to_string(row + 3) + busy)) << tip;
    }
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    m_world.now += HistoryStore::RETRY_MS / MS_PER_SECOND;
    ASSERT_TRUE(m_dlg->Engine().History().Flush());
    EXPECT_TRUE(Tip(0, 1).endsWith("\nNo outage recorded.")) << Tip(0, 1).toStdString();
    EXPECT_TRUE(Tip(1, 1).contains("\nLast outage: began 2024/03/07 08:00'00"))
        << Tip(1, 1).toStdString();
}

// An outage through time the program did not run (killed, started again 14 hours later): its
// length is said with the part nobody saw, in the tooltip and in the window.
TEST_F(WindowHistory, OutageThroughUnobservedTimeSaysSo) {
    constexpr TimeMs E = 1709744400000; // 2024-03-06 17:00 UTC, the day before the window's run
    TimeMs now = E;
    const auto run = [&](TimeMs from, TimeMs to, const std::function<CheckRecord(TimeMs)>& at) {
        now = from;
        HistoryStore store(m_folder.Path(), [&now] { return now; });
        for (TimeMs t = from; t < to; t += MIN) {
            CheckRecord r = at(t);
            r.startMs = t;
            r.intervalMinutes = 1;
            store.Record("127.0.0.2", "8002", r);
        }
        now = to;
        ASSERT_TRUE(store.Flush());
    };
    const auto refused = [](TimeMs) { return FailedWith(HttpOutcome::REFUSED, 7, 1); };
    run(E, E + 10 * MIN, refused);
    run(E + 14 * MS_PER_HOUR, E + 14 * MS_PER_HOUR + 12 * MIN,
        [&](TimeMs t) { return t < E + 14 * MS_PER_HOUR + 9 * MIN ? refused(t) : AnsweredIn(20); });
    Open();
    EXPECT_TRUE(Tip(1, 1).endsWith("\nLast outage: began 2024/03/06 17:00'00, lasted 14 h 9 min, "
                                   "13 h 50 min of it not observed, refused"))
        << Tip(1, 1).toStdString();
    HistoryWindow window(
        m_dlg->Engine().History(), "127.0.0.2", "8002", [this] { return m_world.now * 1000; },
        [] { return 0; });
    ASSERT_EQ(window.OutageList()->topLevelItemCount(), 1);
    EXPECT_EQ(window.OutageList()->topLevelItem(0)->text(2),
              "14 h 9 min, 13 h 50 min of it not observed");
    EXPECT_EQ(window.OutageList()->topLevelItem(0)->toolTip(2),
              "14 h 9 min, 13 h 50 min of it not observed");
    // 19 minutes seen down, 3 up: the hours nobody saw count neither way
    EXPECT_EQ(window.Figures().at(0).toStdString(), "13.64 % of the observed time");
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
    EXPECT_EQ(Status(1), "failed: refused");
    EXPECT_EQ(dlg.StatusText(), "1 Response Failure");
    EXPECT_NE(m_folder.Read("error_log.txt").find(" 127.0.0.2:8002/ \r\n"), std::string::npos);
    EXPECT_FALSE(dlg.Engine().History().Problem().empty());
    const QString tip = Tip(1, 2);
    EXPECT_TRUE(tip.contains("Last check: refused at")) << tip.toStdString();
    EXPECT_TRUE(tip.contains("\nHistory unavailable: ")) << tip.toStdString();
}
