// The history: what a result covers, the file it lives in, and what goes wrong with files.
#include "../TestFolder.h"
#include "HistoryFill.h"

#include "history/ChartScale.h"
#include "history/HistoryReport.h"
#include "history/HistoryStore.h"
#include "history/Spans.h"
#include "targets/TimeText.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

void PrintTo(const Span& span, std::ostream* out) {
    *out << "[" << span.startMs << ", " << span.endMs << ") " << int(span.state);
}

namespace {
constexpr TimeMs T0 = 1765789200000; // 2025-12-15 09:00:00 UTC, on the hour
constexpr TimeMs MIN = MS_PER_MINUTE;

CheckRecord Answered(TimeMs start, int ms = 20, std::uint32_t interval = 1, int status = 200) {
    CheckRecord r;
    r.startMs = start;
    r.durationMs = ms;
    r.outcome = HttpOutcome::ANSWERED;
    r.httpStatus = status;
    r.intervalMinutes = interval;
    return r;
}

CheckRecord Failed(TimeMs start, HttpOutcome why = HttpOutcome::REFUSED,
                   std::uint32_t interval = 1) {
    CheckRecord r;
    r.startMs = start;
    r.durationMs = 1;
    r.outcome = why;
    r.curlCode = 7;
    r.intervalMinutes = interval;
    return r;
}

// A store over a folder, with a clock the test moves and the lines it reports kept.
struct Store {
    explicit Store(const std::string& folder, TimeMs start = T0) : now(start) {
        store = std::make_unique<HistoryStore>(
            folder, [this] { return now; },
            [this](const std::string& line) { lines.push_back(line); });
    }
    TimeMs now;
    std::vector<std::string> lines;
    std::unique_ptr<HistoryStore> store;
    HistoryStore* operator->() { return store.get(); }
};

std::string Name(int i) {
    std::string name = "h";
    name += std::to_string(i);
    return name;
}

int Count(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    int value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        value = sqlite3_column_int(stmt, 0);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

std::string IntegrityCheck(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* stmt = nullptr;
    std::string verdict = "cannot check";
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        verdict = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return verdict;
}
} // namespace

// What each result covers: up or down until the next check if that came in time, within the
// program's run; everything else unknown and out of the percentage.
TEST(HistorySpans, ResultsCoverUntilTheNextCheckWhileTheProgramRan) {
    using S = SpanState;
    const std::vector<Session> running = {{T0 - 60 * MIN, T0 + 600 * MIN}};
    struct Case {
        const char* name;
        std::vector<CheckRecord> results;
        std::vector<Session> sessions;
        std::vector<Span> spans; // of [T0, T0 + 10 min)
    };
    const Case cases[] = {
        {"every minute, answered",
         {Answered(T0), Answered(T0 + MIN), Answered(T0 + 2 * MIN), Answered(T0 + 9 * MIN),
          Answered(T0 + 10 * MIN)},
         running,
         // 2 to 9 min: the cover of a one-minute check ends after a minute and a half, plus one
         {{T0, T0 + 2 * MIN + 150 * 1000, S::UP},
          {T0 + 2 * MIN + 150 * 1000, T0 + 9 * MIN, S::UNKNOWN},
          {T0 + 9 * MIN, T0 + 10 * MIN, S::UP}}},
        {"down between answers",
         {Answered(T0), Failed(T0 + MIN), Failed(T0 + 2 * MIN), Answered(T0 + 3 * MIN),
          Answered(T0 + 4 * MIN), Answered(T0 + 5 * MIN), Answered(T0 + 6 * MIN),
          Answered(T0 + 7 * MIN), Answered(T0 + 8 * MIN), Answered(T0 + 9 * MIN)},
         running,
         {{T0, T0 + MIN, S::UP},
          {T0 + MIN, T0 + 3 * MIN, S::DOWN},
          {T0 + 3 * MIN, T0 + 10 * MIN, S::UP}}},
        {"the program stopped: a long interval covers only while it ran",
         {Answered(T0, 20, 60)},
         {{T0 - MIN, T0 + 4 * MIN}},
         {{T0, T0 + 4 * MIN, S::UP}, {T0 + 4 * MIN, T0 + 10 * MIN, S::UNKNOWN}}},
        {"a check before the range reaches into it",
         {Failed(T0 - 30 * MIN, HttpOutcome::NO_ANSWER, 60)},
         running,
         {{T0, T0 + 10 * MIN, S::DOWN}}},
        {"before any check: unknown",
         {Answered(T0 + 5 * MIN, 20, 10)},
         running,
         {{T0, T0 + 5 * MIN, S::UNKNOWN}, {T0 + 5 * MIN, T0 + 10 * MIN, S::UP}}},
        {"no session held the check: it covers nothing",
         {Answered(T0)},
         {},
         {{T0, T0 + 10 * MIN, S::UNKNOWN}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ComputeSpans(c.results, c.sessions, T0, T0 + 10 * MIN), c.spans) << c.name;
    }
    const Availability a = Measure(ComputeSpans(cases[1].results, running, T0, T0 + 10 * MIN));
    EXPECT_EQ(a.upMs, 8 * MIN);
    EXPECT_EQ(a.downMs, 2 * MIN);
    EXPECT_DOUBLE_EQ(a.Percent(), 80.0);
    EXPECT_FALSE(Measure({{T0, T0 + MIN, SpanState::UNKNOWN}}).Known());
}

TEST(HistorySpans, HistogramPercentilesAreCloseAndSurviveTheFile) {
    ResponseHistogram h;
    std::mt19937 random(7);
    std::vector<int> times;
    for (int i = 0; i < 5000; ++i) {
        times.push_back(std::uniform_int_distribution<int>(5, 400)(random));
        h.Add(times.back());
    }
    std::sort(times.begin(), times.end());
    const ResponseHistogram back(h.Encode());
    EXPECT_EQ(back.Encode(), h.Encode());
    EXPECT_EQ(back.Count(), 5000);
    // Within its bucket a percentile follows the answers' rank, not the bucket's middle.
    for (double share : {0.1, 0.5, 0.9, 0.95}) {
        const int exact = times[static_cast<std::size_t>(share * 5000) - 1];
        EXPECT_NEAR(back.PercentileMs(share), exact, exact * 0.03) << share;
    }
    ResponseHistogram merged;
    merged.Merge(back);
    merged.Merge(back);
    EXPECT_EQ(merged.Count(), 10000);
    EXPECT_EQ(merged.PercentileMs(0.95), back.PercentileMs(0.95));
    EXPECT_EQ(ResponseHistogram().PercentileMs(0.95), 0);

    // An hour of answers from 90 to 99 ms, all in one bucket: its fastest and slowest, kept with
    // it, hold the percentiles within them.
    ResponseHistogram hour;
    for (int ms = 90; ms < 100; ++ms) {
        hour.Add(ms, 6);
    }
    const ResponseHistogram kept(hour.Encode(), 90, 99);
    EXPECT_EQ(kept.PercentileMs(0), 90);
    EXPECT_NEAR(kept.PercentileMs(0.5), 94.5, 1);
    EXPECT_EQ(kept.PercentileMs(1), 99);
    ResponseHistogram months;
    for (int i = 0; i < 150; ++i) {
        months.Merge(kept);
    }
    EXPECT_NEAR(months.PercentileMs(0.5), 94.5, 1);
}

// Results go to the file once a second; what a target had stays when it is deleted and comes
// The chart's axes: time ticks at round local times in the user's date format, the year where
// the range crosses one; answer times in steps of 1, 2 or 5 times a power of ten.
TEST(HistoryChart, TicksAtRoundTimesAndSteps) {
    constexpr TimeMs APR15 = 1713171600000;    // 2024-04-15 09:00 UTC, a Monday
    constexpr TimeMs NEW_YEAR = 1704038400000; // 2023-12-31 16:00 UTC
    struct Case {
        TimeMs from;
        TimeMs to;
        int format;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {APR15, APR15 + MS_PER_DAY, FORMAT_YMD, {"12:00", "18:00", "04/16", "06:00"}},
        // The shortest ranges in minutes: an hour, and midnight still says its day.
        {APR15 + 22 * MIN,
         APR15 + 82 * MIN,
         FORMAT_YMD,
         {"09:30", "09:40", "09:50", "10:00", "10:10", "10:20"}},
        {NEW_YEAR + 7 * MS_PER_HOUR + 40 * MIN,
         NEW_YEAR + 8 * MS_PER_HOUR + 40 * MIN,
         FORMAT_DMY,
         {"23:40", "23:50", "01/01/2024", "00:10", "00:20", "00:30"}},
        {APR15, APR15 + MS_PER_DAY, FORMAT_DMY, {"12:00", "18:00", "16/04", "06:00"}},
        {APR15 + 22 * MIN,
         APR15 + 6 * MS_PER_HOUR,
         FORMAT_YMD,
         {"10:00", "11:00", "12:00", "13:00", "14:00"}},
        {NEW_YEAR, NEW_YEAR + MS_PER_DAY, FORMAT_DMY, {"18:00", "01/01/2024", "06:00", "12:00"}},
        {NEW_YEAR - 3 * MS_PER_DAY,
         NEW_YEAR + 3 * MS_PER_DAY,
         FORMAT_MDY,
         {"12/29/2023", "12/30/2023", "12/31/2023", "01/01/2024", "01/02/2024", "01/03/2024"}},
        {APR15 - 30 * MS_PER_DAY, APR15, FORMAT_YMD, {"03/18", "03/25", "04/01", "04/08", "04/15"}},
        {APR15 - 365 * MS_PER_DAY,
         APR15,
         FORMAT_DMY,
         {"05/2023", "07/2023", "09/2023", "11/2023", "01/2024", "03/2024"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> labels;
        TimeMs last = c.from - 1;
        for (const TimeTick& tick : TimeTicks(c.from, c.to, c.format, 8)) {
            labels.push_back(tick.label);
            EXPECT_GT(tick.timeMs, last);
            EXPECT_EQ(tick.timeMs % (5 * MIN), 0) << tick.label; // UTC here
            last = tick.timeMs;
        }
        EXPECT_EQ(labels, c.labels) << c.from;
        EXPECT_LT(last, c.to);
    }
    struct Scale {
        double highest;
        double top;
        double step;
        int decimals;
    };
    const Scale scales[] = {
        {0.8, 0.8, 0.2, 1},  {1, 1, 0.2, 1},       {7, 8, 2, 0},          {19.95, 20, 5, 0},
        {822, 1000, 200, 0}, {1500, 1500, 500, 0}, {0.03, 0.03, 0.01, 2}, {99999, 100000, 20000, 0},
    };
    for (const auto& c : scales) {
        const ValueScale scale = ScaleFor(c.highest, 5);
        EXPECT_DOUBLE_EQ(scale.top, c.top) << c.highest;
        EXPECT_DOUBLE_EQ(scale.step, c.step) << c.highest;
        EXPECT_EQ(scale.decimals, c.decimals) << c.highest;
    }
}

// A day of checks drawn in 96 columns: each column's typical answer, so one slow answer does not
// fill its column; up, down or unknown per column; the line broken where more than a column's
// time was not seen up (the hour without checks), not by five failed minutes within a column.
TEST(HistoryChart, ColumnsShowTheTypicalAnswerAndTheirState) {
    TestFolder folder;
    Store s(folder.Path());
    for (TimeMs t = T0; t < T0 + MS_PER_DAY; t += MIN) {
        if (t >= T0 + 18 * MS_PER_HOUR && t < T0 + 19 * MS_PER_HOUR) {
            continue; // not checked for an hour
        }
        if (t >= T0 + 12 * MS_PER_HOUR && t < T0 + 12 * MS_PER_HOUR + 5 * MIN) {
            s->Record("h", "1", Failed(t));
        } else {
            s->Record("h", "1", Answered(t, t == T0 + 10 * MS_PER_HOUR ? 1500 : 20));
        }
    }
    s.now = T0 + MS_PER_DAY;
    ASSERT_TRUE(s->Flush());
    const HistoryReport report =
        MakeHistoryReport(*s.store, "h", "1", HistoryRange::DAY, T0 + MS_PER_DAY, 96);
    EXPECT_EQ(report.columnMs, 15 * MIN);
    ASSERT_EQ(report.lines.size(), 2u);
    EXPECT_LT(report.lines[0].back().timeMs, T0 + 18 * MS_PER_HOUR);
    EXPECT_GE(report.lines[1].front().timeMs, T0 + 19 * MS_PER_HOUR);
    for (const auto& line : report.lines) {
        for (const ChartPoint& p : line) {
            EXPECT_EQ(p.typicalMs, 20) << p.timeMs;
            EXPECT_EQ(p.highMs, 20) << p.timeMs;
            EXPECT_TRUE(p.Banded()) << p.timeMs;
        }
    }
    // The slow answer is above the scale, marked where it was.
    EXPECT_EQ(report.scale.top, 25);
    EXPECT_EQ(report.aboveScale,
              (std::vector<std::pair<TimeMs, int>>{{T0 + 10 * MS_PER_HOUR, 1500}}));
    EXPECT_EQ(report.medianMs, 20);
    EXPECT_EQ(report.availability.downMs, 5 * MIN);
    EXPECT_EQ(report.failures, (std::vector<std::pair<TimeMs, int>>{{T0 + 12 * MS_PER_HOUR, 5}}));
    using S = SpanState;
    const TimeMs H = MS_PER_HOUR;
    EXPECT_EQ(report.strip,
              (std::vector<Span>{{T0, T0 + 12 * H, S::UP},
                                 {T0 + 12 * H, T0 + 12 * H + 15 * MIN, S::DOWN},
                                 {T0 + 12 * H + 15 * MIN, T0 + 18 * H + 15 * MIN, S::UP},
                                 {T0 + 18 * H + 15 * MIN, T0 + 19 * H, S::UNKNOWN},
                                 {T0 + 19 * H, T0 + 24 * H, S::UP}}));
}

// A laptop's year, checked only while it ran on working days, with one answer in fifty slow:
// lines with a band, a gap where nothing was seen for longer than a column (the nights in 30
// days, none in a year of 113 columns, whose column is longer than a weekend), and a scale that
// holds the bands, not the slow answers, which are marked above it with their time.
TEST(HistoryChart, WorkingDaysDrawAsLinesWithABandUnderAScaleOfTheBands) {
    TestFolder folder{TestFolder::InMemory{}};
    constexpr TimeMs NOW = 1767369600000; // 2026-01-02 16:00 UTC, a Friday
    FillWorkingYear(folder.Path(), NOW);
    HistoryStore store(folder.Path(), [] { return NOW; });
    struct Case {
        HistoryRange range;
        std::size_t lines;
    };
    // 30 days: a line for each working day from Wednesday 3 December (two hours) on.
    for (const Case c : {Case{HistoryRange::MONTH, 23}, Case{HistoryRange::YEAR, 1}}) {
        const HistoryReport report =
            MakeHistoryReport(store, "127.0.0.1", "8080", c.range, NOW, 113);
        EXPECT_EQ(report.lines.size(), c.lines) << int(c.range);
        int points = 0;
        int banded = 0;
        std::vector<int> tops;
        for (const auto& line : report.lines) {
            // A line, not a dot; but for the two hours of the range's first day.
            EXPECT_GE(line.size(), &line == &report.lines.front() ? 1u : 2u) << int(c.range);
            for (const ChartPoint& p : line) {
                ++points;
                banded += p.Banded();
                tops.push_back(p.highMs);
            }
            if (c.range == HistoryRange::MONTH) { // each day's line its own
                EXPECT_LT(line.back().timeMs - line.front().timeMs, 10 * MS_PER_HOUR);
            }
        }
        EXPECT_GE(banded, points * 9 / 10) << int(c.range);
        std::sort(tops.begin(), tops.end());
        const int bandTop = tops[tops.size() / 2];
        EXPECT_GT(report.scale.top, bandTop) << int(c.range);
        EXPECT_LE(report.scale.top, 2 * bandTop) << int(c.range);
        ASSERT_FALSE(report.aboveScale.empty()) << int(c.range);
        for (const auto& [t, slowest] : report.aboveScale) {
            EXPECT_GE(slowest, 800) << t;
        }
        // The 40 minutes refused on the 10th of the month, when that was a working day.
        EXPECT_EQ(report.availability.downMs, (c.range == HistoryRange::MONTH ? 1 : 10) * 40 * MIN)
            << int(c.range);
        EXPECT_NEAR(report.medianMs, 100, 10) << int(c.range);
    }
}

// back with its address and port. Outages open with a failure and end with the next answer.
TEST(HistoryStore, RecordsResultsAndOutagesByAddressAndPort) {
    TestFolder folder;
    Store s(folder.Path());
    ASSERT_EQ(s->Problem(), "");
    s->Record("127.0.0.1", "80", Answered(T0, 12, 1, 503));
    s->Record("127.0.0.1", "80", Failed(T0 + MIN));
    s->Record("127.0.0.1", "80", Failed(T0 + 2 * MIN, HttpOutcome::NO_ANSWER));
    s->Record("127.0.0.1", "81", Answered(T0));
    s->Record("127.0.0.1", "80", Answered(T0 + 3 * MIN));
    s->Record("127.0.0.1", "80", Answered(T0 + 3 * MIN));          // the same millisecond: kept too
    EXPECT_EQ(Count(s->Path(), "SELECT count(*) FROM result"), 0); // waiting
    ASSERT_TRUE(s->Flush());
    EXPECT_EQ(Count(s->Path(), "SELECT count(*) FROM result"), 6);

    const auto results = s->Results("127.0.0.1", "80", T0, T0 + 10 * MIN);
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[0], Answered(T0, 12, 1, 503));
    EXPECT_EQ(results[2].outcome, HttpOutcome::NO_ANSWER);
    EXPECT_EQ(results[4].startMs, T0 + 3 * MIN + 1);
    s.now = T0 + 10 * MIN; // the program ran all along
    EXPECT_EQ(s->Outages("127.0.0.1", "80", T0, T0 + 10 * MIN),
              (std::vector<Outage>{{T0 + MIN, T0 + 3 * MIN, HttpOutcome::REFUSED, 7}}));
    s->Record("127.0.0.1", "80", Failed(T0 + 4 * MIN, HttpOutcome::CLOSED));
    ASSERT_TRUE(s->Flush());
    const auto last = s->LastOutage("127.0.0.1", "80");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->startMs, T0 + 4 * MIN);
    EXPECT_FALSE(last->endMs); // ongoing
    EXPECT_EQ(last->reason, HttpOutcome::CLOSED);

    // A new run of the program finds all of it.
    s.store.reset();
    Store again(folder.Path(), T0 + 60 * MIN);
    EXPECT_EQ(again->Results("127.0.0.1", "80", 0, T0 + 60 * MIN).size(), 6u);
    const auto lastResult = again->LastResult("127.0.0.1", "80");
    ASSERT_TRUE(lastResult);
    EXPECT_EQ(lastResult->outcome, HttpOutcome::CLOSED);
    EXPECT_FALSE(again->LastResult("127.0.0.1", "99"));
    EXPECT_EQ(again->Sessions(0, T0 + 61 * MIN).size(), 2u);
    // The ongoing outage went on while no program ran: 50 of its 56 minutes nobody saw.
    EXPECT_EQ(again->LastOutage("127.0.0.1", "80")->unobservedMs, 50 * MIN);
}

// Two programs on one folder (which the program itself does not allow, but a copy of it
// might): both record, neither loses what it wrote, and an outage one of them ends is ended
// for the other too.
TEST(HistoryStore, TwoWritersOnOneFileBothRecord) {
    TestFolder folder;
    Store a(folder.Path());
    Store b(folder.Path(), T0 + 1);
    for (int i = 0; i < 20; ++i) {
        // The same target: a sees it fail, b sees it answer, by turns.
        a->Record("127.0.0.1", "80", Failed(T0 + 2 * i * MIN));
        EXPECT_TRUE(a->Flush());
        b->Record("127.0.0.1", "80", Answered(T0 + (2 * i + 1) * MIN));
        EXPECT_TRUE(b->Flush());
    }
    EXPECT_EQ(a->Results("127.0.0.1", "80", 0, T0 + MS_PER_DAY).size(), 40u);
    const auto outages = b->Outages("127.0.0.1", "80", 0, T0 + MS_PER_DAY);
    ASSERT_EQ(outages.size(), 20u);
    for (const Outage& o : outages) {
        EXPECT_EQ(o.endMs.value_or(0) - o.startMs, MIN) << o.startMs;
    }
    EXPECT_EQ(IntegrityCheck(a->Path()), "ok");
}

// Upkeep over a fake clock: raw results go after 35 days, hours are summarised once over and
// go after two years; the time the program did not run is neither up nor down.
TEST(HistoryStore, RetentionAndHourlySummaries) {
    TestFolder folder;
    Store s(folder.Path());
    // Hour 0: a check a minute, answered in 10..69 ms, but failing from minute 50 on.
    for (int m = 0; m < 60; ++m) {
        s->Record("h", "1", m < 50 ? Answered(T0 + m * MIN, 10 + m) : Failed(T0 + m * MIN));
    }
    // Hour 1: the first 30 minutes answered; then the program stops at minute 30 of hour 1.
    for (int m = 60; m < 90; ++m) {
        s->Record("h", "1", Answered(T0 + m * MIN, 5));
    }
    s.now = T0 + 90 * MIN;
    ASSERT_TRUE(s->Flush());
    s.store.reset();
    // Back two hours later: hour 2 is unknown, hour 3 answered.
    Store back(folder.Path(), T0 + 180 * MIN);
    for (int m = 180; m < 240; ++m) {
        back->Record("h", "1", Answered(T0 + m * MIN, 7));
    }
    back.now = T0 + 5 * 60 * MIN;
    for (int i = 0; i < 10; ++i) {
        back->Maintain();
    }
    const auto hours = back->Hours("h", "1", T0, T0 + 10 * 60 * MIN);
    ASSERT_EQ(hours.size(), 3u) << "the hour without the program has no summary";
    struct Expect {
        TimeMs hour;
        int checks, failures, fastest, slowest, mean;
        TimeMs up, down;
    };
    const Expect expect[] = {
        {T0, 60, 10, 10, 59, 34, 50 * MIN, 10 * MIN},
        {T0 + 60 * MIN, 30, 0, 5, 5, 5, 30 * MIN, 0},
        {T0 + 180 * MIN, 60, 0, 7, 7, 7, 60 * MIN, 0},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        const HourSummary& h = hours[i];
        const Expect& e = expect[i];
        EXPECT_EQ(h.hourMs, e.hour) << i;
        EXPECT_EQ(h.checks, e.checks) << i;
        EXPECT_EQ(h.failures, e.failures) << i;
        EXPECT_EQ(h.fastestMs, e.fastest) << i;
        EXPECT_EQ(h.slowestMs, e.slowest) << i;
        EXPECT_EQ(h.MeanMs(), e.mean) << i;
        EXPECT_EQ(h.upMs, e.up) << i;
        EXPECT_EQ(h.downMs, e.down) << i;
        EXPECT_EQ(ResponseHistogram(h.histogram).Count(), e.checks - e.failures) << i;
    }
    EXPECT_EQ(back->SummarisedUntil("h", "1"), T0 + 4 * 60 * MIN);
    // The uptime of the four hours from the raw results: the gap does not count.
    const Availability a = back->Uptime("h", "1", T0, T0 + 4 * 60 * MIN);
    EXPECT_EQ(a.upMs, (50 + 30 + 60) * MIN);
    EXPECT_EQ(a.downMs, 10 * MIN);

    // 35 days on: the raw results go, in small steps; the summaries stay (and the last
    // check's cover reaches a minute and a half into hour 4).
    back.now = T0 + 36 * MS_PER_DAY;
    const HistoryStore::Budget twoHours{24, 2 * 60 * MIN};
    back->Maintain(twoHours);
    EXPECT_EQ(Count(back->Path(), "SELECT count(*) FROM result"), 60); // hours 0 and 1 gone
    back->Maintain(twoHours);
    back->Maintain(twoHours);
    EXPECT_EQ(Count(back->Path(), "SELECT count(*) FROM result"), 0);
    const auto kept = back->Hours("h", "1", T0, T0 + 10 * 60 * MIN);
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[3].upMs, 90 * 1000);
    EXPECT_TRUE(back->LastOutage("h", "1").has_value());
    // Two years on, the summaries and the outage go too.
    back.now = T0 + 731 * MS_PER_DAY;
    back->Maintain();
    EXPECT_TRUE(back->Hours("h", "1", T0, T0 + 10 * 60 * MIN).empty());
    EXPECT_FALSE(back->LastOutage("h", "1").has_value());
}

// Raw results are never pruned before their hours are summarised.
TEST(HistoryStore, NothingIsPrunedBeforeItIsSummarised) {
    TestFolder folder;
    Store s(folder.Path());
    for (int m = 0; m < 120; ++m) {
        s->Record("h", "1", Answered(T0 + m * MIN));
    }
    ASSERT_TRUE(s->Flush());
    s.now = T0 + 40 * MS_PER_DAY;
    s->Maintain(HistoryStore::Budget{1, 365 * MS_PER_DAY}); // summarises one hour only
    EXPECT_EQ(Count(s->Path(), "SELECT count(*) FROM result"), 60);
    s->Maintain(HistoryStore::Budget{1, 365 * MS_PER_DAY});
    EXPECT_EQ(Count(s->Path(), "SELECT count(*) FROM result"), 0);
    EXPECT_EQ(s->Hours("h", "1", T0, T0 + MS_PER_DAY).size(), 2u);
}

// A file that is no SQLite database is set aside as unreadable settings are, and a new one
// is begun; the user hears of it once.
TEST(HistoryStore, CorruptFileIsSetAsideAndANewOneBegun) {
    TestFolder folder;
    folder.Write("History.sqlite", std::string(8192, 'x'));
    folder.Write("History.sqlite-wal", "its journal");
    Store s(folder.Path());
    EXPECT_EQ(s->Problem(), "");
    std::vector<std::string> aside;
    for (const auto& entry : fs::directory_iterator(folder.Path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("History.unreadable-")) {
            aside.push_back(name);
        }
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(aside[0].ends_with(".sqlite"));
    EXPECT_EQ(folder.Read(aside[0]), std::string(8192, 'x'));
    EXPECT_NE(folder.Read("History.sqlite-wal"), "its journal"); // not taken into the new file
    ASSERT_EQ(s.lines.size(), 1u);
    EXPECT_NE(s.lines[0].find("could not be read"), std::string::npos);
    s->Record("h", "1", Answered(T0));
    EXPECT_TRUE(s->Flush());
    EXPECT_EQ(IntegrityCheck(s->Path()), "ok");
}

// Another program holds the file's write lock: the flush gives up within moments (a tick must
// never wait long), the results wait, and they land once the lock is gone.
TEST(HistoryStore, WriteLockOfAnotherConnectionDelaysButLosesNothing) {
    TestFolder folder;
    Store s(folder.Path());
    ASSERT_TRUE(s->Flush());
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(s->Path().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    s->Record("h", "1", Answered(T0));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(s->Flush());
    // Its short busy wait, never seconds; a busy machine adds some.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_NE(s->Problem().find("locked by another program"), std::string::npos) << s->Problem();
    s->Record("h", "1", Answered(T0 + MIN));
    EXPECT_FALSE(s->Flush());
    EXPECT_EQ(s.lines.size(), 1u); // one line per cause, not per result
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_TRUE(s->Flush());
    EXPECT_EQ(s->Problem(), "");
    EXPECT_EQ(s->Results("h", "1", 0, T0 + MS_PER_DAY).size(), 2u);
}

// A folder this user may not write: no history, said once, and it comes back by itself when
// the folder can be written again.
TEST(HistoryStore, FolderThatCannotBeWritten) {
    TestFolder folder;
    ::chmod(folder.Path().c_str(), 0755);
    const std::string locked = folder.File("locked");
    fs::create_directory(locked);
    // Root may write anywhere: the check runs as a user who may not, and owns the folder.
    const bool root = ::getuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(locked.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(3);
        }
        Store s(locked);
        s->Record("h", "1", Answered(T0));
        const bool flushed = s->Flush();
        const bool said =
            s->Problem().find("cannot be written") != std::string::npos && s.lines.size() == 1;
        ::chmod(locked.c_str(), 0755);
        s->Record("h", "1", Answered(T0 + MIN));
        const bool stillAway = !s->Flush(); // not tried again at once
        s.now += HistoryStore::RETRY_MS;
        const bool back =
            s->Flush() && s->Problem().empty() && s->Results("h", "1", 0, T0 + 2 * MIN).size() == 2;
        ::_exit(!flushed && said ? (stillAway ? (back ? 0 : 6) : 5) : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
}

// A failure in the middle of a write (here: another program dropped a table) leaves the store
// usable: the results wait, and land once the file is opened anew.
TEST(HistoryStore, FailureInTheMiddleOfAWriteLosesNothing) {
    TestFolder folder;
    Store s(folder.Path());
    s->Record("127.0.0.1", "80", Answered(T0));
    ASSERT_TRUE(s->Flush());
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(s->Path().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "DROP TABLE result", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    s->Record("127.0.0.1", "80", Answered(T0 + MIN));
    EXPECT_FALSE(s->Flush());
    EXPECT_NE(s->Problem().find("no such table"), std::string::npos) << s->Problem();
    s.now += HistoryStore::RETRY_MS;
    EXPECT_TRUE(s->Flush());
    EXPECT_EQ(s->Results("127.0.0.1", "80", 0, T0 + MS_PER_DAY).size(), 1u);
    EXPECT_EQ(s->Problem(), "");
}

// A full disk (here: a file-size limit) is a problem of its own; nothing crashes.
TEST(HistoryStore, FullDisk) {
    TestFolder folder;
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        Store s(folder.Path());
        s->Flush();
        const rlimit limit{16384, 16384};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        for (int i = 0; i < 2000; ++i) {
            s->Record(Name(i), "1", Answered(T0 + i));
        }
        const bool flushed = s->Flush();
        ::_exit(!flushed && !s->Problem().empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A program killed at any moment leaves a file SQLite calls sound, holding everything flushed.
TEST(HistoryStore, KilledWhileRecordingLeavesASoundFile) {
    TestFolder folder;
    std::mt19937 random(11);
    for (int round = 0; round < 8; ++round) {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeFds[0]);
            Store s(folder.Path(), T0 + round * MS_PER_DAY);
            for (int i = 0;; ++i) {
                for (int j = 0; j < 50; ++j) {
                    s->Record(Name(j % 7), "1", Answered(s.now + j));
                }
                s.now += MIN;
                if (s->Flush()) {
                    const int flushedRounds = i + 1;
                    [[maybe_unused]] auto n =
                        ::write(pipeFds[1], &flushedRounds, sizeof flushedRounds);
                }
                if (i % 5 == 0) {
                    s->Maintain();
                }
            }
        }
        ::close(pipeFds[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + random() % 200));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        int flushed = 0;
        int value = 0;
        while (::read(pipeFds[0], &value, sizeof value) == sizeof value) {
            flushed = value;
        }
        ::close(pipeFds[0]);
        EXPECT_EQ(IntegrityCheck(folder.File("History.sqlite")), "ok") << round;
        const int rows =
            Count(folder.File("History.sqlite"), ("SELECT count(*) FROM result WHERE start_ms >= " +
                                                  std::to_string(T0 + round * MS_PER_DAY))
                                                     .c_str());
        EXPECT_GE(rows, flushed * 50) << round;
    }
}

// Held checks (this computer offline) and a clock set back: no outage grows over time nobody saw,
// none is negative, and hours summarised while the clock ran ahead come again.
TEST(HistoryStore, UnknownTimeAndClockSteps) {
    TestFolder folder;
    Store s(folder.Path());
    CheckRecord held = Failed(T0 + 2 * MIN, HttpOutcome::NOT_CHECKED);
    s->Record("h", "1", Failed(T0 + MIN));
    s->Record("h", "1", held);
    s->Record("h", "1", Failed(T0 + 3 * MIN));
    held.startMs = T0 + 4 * MIN;
    s->Record("h", "1", held);
    ASSERT_TRUE(s->Flush());
    s.now = T0 + 10 * MIN;
    EXPECT_EQ(s->Outages("h", "1", T0, T0 + 10 * MIN),
              (std::vector<Outage>{{T0 + 3 * MIN, T0 + 4 * MIN, HttpOutcome::REFUSED, 7},
                                   {T0 + MIN, T0 + 2 * MIN, HttpOutcome::REFUSED, 7}}));
    const auto spans = s->RawSpans("h", "1", T0, T0 + 10 * MIN);
    EXPECT_EQ(Measure(spans).downMs, 2 * MIN) << "held checks are unknown time, not down";

    // The clock set back an hour while an outage is open: the answer ends it where it began.
    s->Record("h", "1", Failed(T0 + 20 * MIN));
    s->Record("h", "1", Answered(T0 - 40 * MIN));
    ASSERT_TRUE(s->Flush());
    const auto last = s->LastOutage("h", "1");
    ASSERT_TRUE(last && last->endMs);
    EXPECT_EQ(*last->endMs, last->startMs);

    // Summarised up to a clock a day ahead; set right, the hours after now come again.
    s.now = T0 + MS_PER_DAY;
    s->Maintain(HistoryStore::Budget{48, 0});
    s.now = T0 + 2 * MS_PER_HOUR + 5 * MIN;
    s->Maintain(HistoryStore::Budget{48, 0});
    for (int m = 0; m < 60; ++m) {
        s->Record("h", "1", Answered(T0 + 2 * MS_PER_HOUR + m * MIN));
    }
    s.now = T0 + 3 * MS_PER_HOUR + 5 * MIN;
    s->Maintain(HistoryStore::Budget{48, 0});
    const auto hours = s->Hours("h", "1", T0 + 2 * MS_PER_HOUR, T0 + 3 * MS_PER_HOUR);
    ASSERT_EQ(hours.size(), 1u);
    EXPECT_EQ(hours[0].checks, 60);
}
