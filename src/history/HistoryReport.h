#pragma once

// What the History window shows of one target over a range, made without a window: the
// chart's points (at most two per pixel column), the figures and the outages.

#include "history/ChartScale.h"
#include "history/HistoryStore.h"

#include <string>
#include <vector>

enum class HistoryRange { HOUR, SIX_HOURS, DAY, WEEK, MONTH, YEAR };

TimeMs RangeLengthMs(HistoryRange range);
// Long ranges read the hourly summaries; short ones the raw results.
bool RangeReadsSummaries(HistoryRange range);

// A column's typical answer (the median) and, where it holds enough answers for one to mean
// something, the spread of its middle 80 % (10th to 90th percentile); without enough answers
// low and high are the median. The slowest answer is for the marks above the scale.
struct ChartPoint {
    TimeMs timeMs = 0;
    int typicalMs = 0;
    int lowMs = 0;
    int highMs = 0;
    int slowestMs = 0;
    int answers = 0;
    bool Banded() const { return answers >= MIN_BAND_ANSWERS; }
    static constexpr int MIN_BAND_ANSWERS = 10;
};

struct HistoryReport {
    TimeMs fromMs = 0;
    TimeMs toMs = 0;
    TimeMs columnMs = 0; // the time one column of the chart stands for
    // Answer times, one line per stretch of known time: a gap wherever nothing was seen up for
    // longer than a column.
    std::vector<std::vector<ChartPoint>> lines;
    // The answer time axis: it holds the bands and steady medians, not the odd slow answer.
    ValueScale scale;
    // Columns whose slowest answer lies above the scale: where, and how slow.
    std::vector<std::pair<TimeMs, int>> aboveScale;
    // When checks failed, and how many: at most one mark per column.
    std::vector<std::pair<TimeMs, int>> failures;
    // Each column up (seen up only), down (seen down or failing) or unknown (not seen),
    // neighbours of one state as one span, from fromMs to toMs.
    std::vector<Span> strip;
    Availability availability;
    int checks = 0;
    int failed = 0;
    int meanMs = 0;
    int medianMs = 0;
    int p95Ms = 0;
    bool p95Approximate = false;    // median and 95th percentile from the hourly summaries' buckets
    std::vector<Outage> outages;    // newest first
    std::vector<JournalNote> notes; // what the operator said meanwhile, oldest first
    // Set when a read failed: the figures above are then empty, never a part shown as whole.
    std::string unavailable;
    bool busy = false; // another program held the file past the short wait

    bool Banded() const; // some column has its band
    TimeMs UnobservedMs() const { return toMs - fromMs - availability.upMs - availability.downMs; }
};

// columns: how many columns the range is cut into; one point per column at most.
HistoryReport MakeHistoryReport(HistoryStore& store, const std::string& address,
                                const std::string& port, HistoryRange range, TimeMs now,
                                int columns);

// The target's results of [fromMs, toMs) as CSV (RFC 4180, CRLF): a header line, then a row per
// raw result ("raw": time (ISO 8601, UTC), the same as spreadsheets read a date and time
// ("2025-12-16 02:00:00", UTC, to the second), address, port, outcome, HTTP status, duration in ms,
// 1 check, 0 or 1 failure, fastest and slowest answer) and, for the hours before the raw results
// kept, a row per hourly summary ("hourly": the hour's start, mean answer time as duration, its
// checks, failures, fastest and slowest answer, and the time seen up and down).
struct HistoryCsvText {
    std::string text;
    int rawRows = 0;
    int hourlyRows = 0;
    TimeMs rawFromMs = 0;    // where the raw rows begin when hourly rows stand before them
    std::string unavailable; // a read failed: no text, and why
    bool busy = false;
};
HistoryCsvText HistoryCsv(HistoryStore& store, const std::string& address, const std::string& port,
                          TimeMs fromMs, TimeMs toMs);

// A CSV field as spreadsheets keep it: quoted where RFC 4180 asks, and a text that a spreadsheet
// would take as a formula (one beginning with = + - @, TAB or CR) quoted with an apostrophe
// before it.
std::string CsvField(const std::string& text);

// "2026-12-15T09:05:02.123Z"
std::string IsoTimeUtc(TimeMs t);
// "2026-12-15 09:05:02": UTC in the form spreadsheets take for a date and time.
std::string SpreadsheetTimeUtc(TimeMs t);
