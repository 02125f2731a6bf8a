#pragma once

// What the History window shows of one target over a range, made without a window: the
// chart's points (at most two per pixel column), the figures and the outages.

#include "history/HistoryStore.h"

#include <string>
#include <vector>

enum class HistoryRange { DAY, WEEK, MONTH, YEAR };

TimeMs RangeLengthMs(HistoryRange range);
// Long ranges read the hourly summaries; short ones the raw results.
bool RangeReadsSummaries(HistoryRange range);

// A pixel column's fastest and slowest answer.
struct ChartPoint {
    TimeMs timeMs = 0;
    int fastestMs = 0;
    int slowestMs = 0;
};

struct HistoryReport {
    TimeMs fromMs = 0;
    TimeMs toMs = 0;
    // Answer times, one line per stretch of known time: unknown time is a gap.
    std::vector<std::vector<ChartPoint>> lines;
    // When checks failed, and how many: at most one mark per pixel column.
    std::vector<std::pair<TimeMs, int>> failures;
    Availability availability;
    int checks = 0;
    int failed = 0;
    int meanMs = 0;
    int p95Ms = 0;
    bool p95Approximate = false; // from the hourly summaries' buckets
    std::vector<Outage> outages; // newest first
};

// columns: the chart's width in pixels; at most two points are made per column.
HistoryReport MakeHistoryReport(HistoryStore& store, const std::string& address,
                                const std::string& port, HistoryRange range, TimeMs now,
                                int columns);

// The target's raw results of [fromMs, toMs) as CSV: a header line, then the time (ISO 8601,
// UTC), address, port, outcome, HTTP status and duration in ms of each.
std::string HistoryCsv(HistoryStore& store, const std::string& address, const std::string& port,
                       TimeMs fromMs, TimeMs toMs);

// "2026-12-15T09:05:02.123Z"
std::string IsoTimeUtc(TimeMs t);
