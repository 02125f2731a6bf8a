#include "history/HistoryReport.h"

#include "history/Spans.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <string_view>

namespace {
// The nearest-rank percentile of sorted values; 0 when there are none.
int NearestRank(const std::vector<int>& sorted, double share) {
    if (sorted.empty()) {
        return 0;
    }
    const std::size_t rank = static_cast<std::size_t>(std::ceil(share * sorted.size() - 1e-9));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

// The answers of one column, exact while they are raw, by bucket once hours are merged in.
struct Column {
    TimeMs firstMs = 0; // its first answer: the point stands there, never in unknown time
    std::vector<int> answers;
    ResponseHistogram histogram;
    bool fromHours = false;
    int slowestMs = 0;
    TimeMs upMs = 0;
    TimeMs downMs = 0;
    TimeMs failureMs = 0; // its first failure
    int failures = 0;

    int Percentile(double share) const {
        if (fromHours) {
            return histogram.PercentileMs(share);
        }
        return NearestRank(answers, share);
    }

    ChartPoint Point() {
        std::sort(answers.begin(), answers.end());
        ChartPoint p{firstMs, Percentile(0.5), 0, 0, slowestMs, histogram.Count()};
        p.lowMs = p.Banded() ? Percentile(0.1) : p.typicalMs;
        p.highMs = p.Banded() ? Percentile(0.9) : p.typicalMs;
        return p;
    }
};

// The chart's columns: per column the median answer, the spread of the middle 80 % and the
// failures; up, down or unknown from the time seen; a new line wherever nothing was seen up
// for longer than a column between two columns' answers.
class Columns {
public:
    Columns(TimeMs from, TimeMs to, int columns)
        : m_from(from), m_to(to),
          m_width(std::max<TimeMs>(1, (to - from + columns - 1) / std::max(1, columns))) {}

    TimeMs Width() const { return m_width; }

    void Add(TimeMs t, int ms) {
        Column& c = At(t, true);
        c.answers.push_back(ms);
        c.histogram.Add(ms);
        c.slowestMs = std::max(c.slowestMs, ms);
    }
    // answers: the hour's histogram, read once by the caller.
    void AddHour(const HourSummary& h, const ResponseHistogram& answers) {
        Column& c = At(h.hourMs, h.Answered() > 0);
        if (h.Answered() > 0) {
            c.histogram.Merge(answers);
            c.fromHours = true;
            c.slowestMs = std::max(c.slowestMs, h.slowestMs);
        }
        c.upMs += h.upMs;
        c.downMs += h.downMs;
        if (h.failures > 0) {
            AddFailures(h.hourMs, h.failures);
        }
    }
    void AddFailures(TimeMs t, int count) {
        Column& c = At(t, false);
        if (c.failures == 0) {
            c.failureMs = t;
        }
        c.failures += count;
    }
    // Known time, split over the columns it lies in.
    void AddSpan(const Span& s) {
        if (s.state == SpanState::UNKNOWN) {
            return;
        }
        for (TimeMs t = s.startMs; t < s.endMs;) {
            const TimeMs end = std::min(s.endMs, m_from + ((t - m_from) / m_width + 1) * m_width);
            (s.state == SpanState::UP ? At(t, false).upMs : At(t, false).downMs) += end - t;
            t = end;
        }
    }

    std::vector<std::pair<TimeMs, int>> Failures() const {
        std::vector<std::pair<TimeMs, int>> failures;
        for (const auto& [index, c] : m_columns) {
            if (c.failures > 0) {
                failures.emplace_back(c.failureMs, c.failures);
            }
        }
        return failures;
    }

    // Each column's state, neighbours of one state as one span.
    std::vector<Span> Strip() const {
        std::vector<Span> strip;
        for (TimeMs start = m_from; start < m_to; start += m_width) {
            const auto it = m_columns.find((start - m_from) / m_width);
            SpanState state = SpanState::UNKNOWN;
            if (it != m_columns.end() && (it->second.downMs > 0 || it->second.failures > 0)) {
                state = SpanState::DOWN;
            } else if (it != m_columns.end() && it->second.upMs > 0) {
                state = SpanState::UP;
            }
            const TimeMs end = std::min(m_to, start + m_width);
            if (!strip.empty() && strip.back().state == state) {
                strip.back().endMs = end;
            } else {
                strip.push_back({start, end, state});
            }
        }
        return strip;
    }

    // spans in time order. A night or a weekend without the program is a gap; a minute without
    // a check inside a column that holds answers on both sides of it is not.
    std::vector<std::vector<ChartPoint>> Lines(const std::vector<Span>& spans) {
        std::vector<std::vector<ChartPoint>> lines;
        TimeMs last = 0;
        // The stretch of time not seen up that the spans have reached, neighbours joined.
        TimeMs runStart = 0;
        TimeMs runEnd = 0;
        std::size_t s = 0;
        for (auto& [index, c] : m_columns) {
            if (c.firstMs == 0) {
                continue; // failures only
            }
            const ChartPoint point = c.Point();
            bool gap = lines.empty();
            for (; s < spans.size() && spans[s].startMs < point.timeMs; ++s) {
                const Span& span = spans[s];
                if (span.state == SpanState::UP) {
                    runStart = runEnd = span.endMs;
                } else {
                    if (span.startMs > runEnd) {
                        runStart = span.startMs;
                    }
                    runEnd = std::max(runEnd, span.endMs);
                    const TimeMs seenFrom = std::max(runStart, last);
                    gap = gap || std::min(runEnd, point.timeMs) - seenFrom > m_width;
                }
                if (span.endMs > point.timeMs) {
                    break; // it may also lie before the next point
                }
            }
            if (gap) {
                lines.emplace_back();
            }
            lines.back().push_back(point);
            last = point.timeMs;
        }
        return lines;
    }

private:
    Column& At(TimeMs t, bool answer) {
        Column& c = m_columns[(t - m_from) / m_width];
        if (answer && c.firstMs == 0) {
            c.firstMs = t;
        }
        return c;
    }

    TimeMs m_from;
    TimeMs m_to;
    TimeMs m_width;
    std::map<TimeMs, Column> m_columns;
};

// The scale holds the columns' bands (their medians where they have none) up to a high
// percentile of them, and every median that enough answers make steady: a few slow answers,
// or a column of one slow answer, go above it, marked there with their time.
void ScaleTheChart(HistoryReport& report) {
    std::vector<int> tops;
    int steady = 0;
    for (const auto& line : report.lines) {
        for (const ChartPoint& p : line) {
            tops.push_back(p.highMs);
            if (p.Banded()) {
                steady = std::max(steady, p.typicalMs);
            }
        }
    }
    std::sort(tops.begin(), tops.end());
    const int highest = std::max({1, steady, NearestRank(tops, 0.95)});
    report.scale = ScaleFor(highest * 1.05);
    for (const auto& line : report.lines) {
        for (const ChartPoint& p : line) {
            if (p.slowestMs > report.scale.top) {
                report.aboveScale.emplace_back(p.timeMs, p.slowestMs);
            }
        }
    }
}

// Time not seen up as the hourly summaries tell it: what an hour holds neither up nor down,
// and the hours seen down only.
std::vector<Span> SummarySpans(const std::vector<HourSummary>& hours, TimeMs from, TimeMs to) {
    std::vector<Span> spans;
    TimeMs cursor = from;
    for (const HourSummary& h : hours) {
        const TimeMs known = h.upMs + h.downMs;
        if (h.hourMs > cursor) {
            spans.push_back({cursor, h.hourMs, SpanState::UNKNOWN});
        }
        if (h.upMs == 0 && h.downMs > 0) {
            spans.push_back({h.hourMs, h.hourMs + h.downMs, SpanState::DOWN});
        }
        if (known < MS_PER_HOUR - MS_PER_MINUTE) {
            spans.push_back({h.hourMs + known, h.hourMs + MS_PER_HOUR, SpanState::UNKNOWN});
        }
        cursor = h.hourMs + MS_PER_HOUR;
    }
    if (cursor < to) {
        spans.push_back({cursor, to, SpanState::UNKNOWN});
    }
    return spans;
}

} // namespace

bool HistoryReport::Banded() const {
    return std::any_of(lines.begin(), lines.end(), [](const auto& line) {
        return std::any_of(line.begin(), line.end(),
                           [](const ChartPoint& p) { return p.Banded(); });
    });
}

TimeMs RangeLengthMs(HistoryRange range) {
    switch (range) {
    case HistoryRange::HOUR:
        return MS_PER_HOUR;
    case HistoryRange::SIX_HOURS:
        return 6 * MS_PER_HOUR;
    case HistoryRange::DAY:
        return MS_PER_DAY;
    case HistoryRange::WEEK:
        return 7 * MS_PER_DAY;
    case HistoryRange::MONTH:
        return 30 * MS_PER_DAY;
    case HistoryRange::YEAR:
        break;
    }
    return 365 * MS_PER_DAY;
}

bool RangeReadsSummaries(HistoryRange range) {
    return range == HistoryRange::MONTH || range == HistoryRange::YEAR;
}

HistoryReport MakeHistoryReport(HistoryStore& store, const std::string& address,
                                const std::string& port, HistoryRange range, TimeMs now,
                                int columns) {
    const std::uint64_t failures = store.Failures();
    HistoryReport report;
    report.toMs = now;
    report.fromMs = now - RangeLengthMs(range);
    if (RangeReadsSummaries(range)) {
        report.fromMs = HourOf(report.fromMs);
    }
    Columns chart(report.fromMs, report.toMs, columns);
    std::vector<Span> spans;
    TimeMs rawFrom = report.fromMs;
    std::vector<int> answered;
    ResponseHistogram histogram;
    std::int64_t answeredTotal = 0;

    if (RangeReadsSummaries(range)) {
        const TimeMs summarised = std::min(store.SummarisedUntil(address, port), now);
        const auto hours = store.Hours(address, port, report.fromMs, summarised);
        for (const HourSummary& h : hours) {
            report.checks += h.checks;
            report.failed += h.failures;
            answeredTotal += h.answeredTotalMs;
            const ResponseHistogram answers(h.histogram, h.fastestMs, h.slowestMs);
            histogram.Merge(answers);
            report.availability += Availability{h.upMs, h.downMs};
            chart.AddHour(h, answers);
        }
        spans = SummarySpans(hours, report.fromMs, std::max(report.fromMs, summarised));
        rawFrom = std::max(report.fromMs, summarised);
        report.p95Approximate = true;
    }
    // The raw results: the whole of a short range, the part not yet summarised of a long one.
    if (rawFrom < now) {
        std::vector<CheckRecord> results;
        const auto rawSpans = store.RawSpans(address, port, rawFrom, now, &results);
        for (const CheckRecord& r : results) {
            if (r.startMs < rawFrom || r.startMs >= now) {
                continue; // a neighbour, there for its cover only
            }
            if (r.Unknown()) {
                continue;
            }
            ++report.checks;
            if (!r.Answered()) {
                ++report.failed;
                chart.AddFailures(r.startMs, 1);
                continue;
            }
            answeredTotal += r.durationMs;
            answered.push_back(r.durationMs);
            histogram.Add(r.durationMs);
            chart.Add(r.startMs, r.durationMs);
        }
        for (const Span& span : rawSpans) {
            chart.AddSpan(span);
        }
        report.availability += Measure(rawSpans);
        spans.insert(spans.end(), rawSpans.begin(), rawSpans.end());
    }
    const int answeredCount = report.checks - report.failed;
    report.meanMs = answeredCount > 0 ? int(answeredTotal / answeredCount) : 0;
    if (report.p95Approximate) {
        report.medianMs = histogram.PercentileMs(0.5);
        report.p95Ms = histogram.PercentileMs(0.95);
    } else {
        std::sort(answered.begin(), answered.end());
        report.medianMs = NearestRank(answered, 0.5);
        report.p95Ms = NearestRank(answered, 0.95);
    }
    report.columnMs = chart.Width();
    report.lines = chart.Lines(spans);
    ScaleTheChart(report);
    report.failures = chart.Failures();
    report.strip = chart.Strip();
    report.outages = store.Outages(address, port, report.fromMs, now);
    if (!report.outages.empty()) {
        report.notes = store.Notes(address, port, report.outages.back().startMs, now + 1);
    }
    if (store.Failures() != failures) {
        HistoryReport none;
        none.fromMs = report.fromMs;
        none.toMs = report.toMs;
        none.unavailable = store.LastFailure();
        none.busy = store.Busy();
        return none;
    }
    return report;
}

std::string IsoTimeUtc(TimeMs t) {
    const std::time_t seconds = static_cast<std::time_t>(t / MS_PER_SECOND);
    std::tm utc{};
    char text[40] = "";
    if (gmtime_r(&seconds, &utc)) {
        const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
        std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(t % MS_PER_SECOND));
    }
    return text;
}

std::string SpreadsheetTimeUtc(TimeMs t) {
    std::string text = IsoTimeUtc(t).substr(0, 19);
    if (text.size() == 19) {
        text[10] = ' ';
    }
    return text;
}

std::string CsvField(const std::string& text) {
    // A leading apostrophe: what spreadsheets themselves write to keep such a text a text.
    const bool formula =
        !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
    if (!formula && text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = formula ? "\"'" : "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    quoted += '"';
    return quoted;
}

HistoryCsvText HistoryCsv(HistoryStore& store, const std::string& address, const std::string& port,
                          TimeMs fromMs, TimeMs toMs) {
    const std::uint64_t failures = store.Failures();
    HistoryCsvText csv;
    csv.text = "kind,time_utc,date_time_utc,address,port,outcome,http_status,duration_ms,checks,"
               "failures,fastest_ms,slowest_ms,up_ms,down_ms\r\n";
    const auto times = [](TimeMs t) { return IsoTimeUtc(t) + ',' + SpreadsheetTimeUtc(t); };
    const std::string where = "," + CsvField(address) + "," + CsvField(port) + ",";
    // Hours wholly before the first raw result kept go as summaries; so does the hour it falls in
    // when the summary holds more checks than are left of it.
    const std::optional<TimeMs> first = store.FirstResultMs(address, port);
    const TimeMs firstHour =
        first ? HourOf(*first) : std::min(toMs, store.SummarisedUntil(address, port));
    std::vector<HourSummary> hours;
    std::vector<CheckRecord> results;
    if (fromMs < firstHour + MS_PER_HOUR) {
        hours = store.Hours(address, port, fromMs, std::min(toMs, firstHour + MS_PER_HOUR));
    }
    results = store.Results(address, port, fromMs, toMs);
    if (!hours.empty() && hours.back().hourMs == firstHour && first) {
        const auto inHour = std::count_if(results.begin(), results.end(), [&](const auto& r) {
            return r.startMs < firstHour + MS_PER_HOUR;
        });
        if (hours.back().checks > inHour) {
            results.erase(results.begin(), results.begin() + inHour);
        } else {
            hours.pop_back();
        }
    }
    if (store.Failures() != failures) {
        csv.text.clear();
        csv.unavailable = store.LastFailure();
        csv.busy = store.Busy();
        return csv;
    }
    const auto number = [](std::int64_t n, bool known = true) {
        return known ? std::to_string(n) : std::string();
    };
    for (const HourSummary& h : hours) {
        const bool answered = h.Answered() > 0;
        csv.text += "hourly," + times(h.hourMs) + where + ",," + number(h.MeanMs(), answered) +
                    ',' + number(h.checks) + ',' + number(h.failures) + ',' +
                    number(h.fastestMs, answered) + ',' + number(h.slowestMs, answered) + ',' +
                    number(h.upMs) + ',' + number(h.downMs) + "\r\n";
    }
    for (const CheckRecord& r : results) {
        const bool answered = r.Answered();
        csv.text += "raw," + times(r.startMs) + where + OutcomeName(r.outcome) + ',' +
                    number(r.httpStatus, answered) + ',' + number(r.durationMs) + ',' +
                    number(r.Unknown() ? 0 : 1) + ',' + number(r.Failed() ? 1 : 0) + ',' +
                    number(r.durationMs, answered) + ',' + number(r.durationMs, answered) +
                    ",,\r\n";
    }
    csv.hourlyRows = static_cast<int>(hours.size());
    csv.rawRows = static_cast<int>(results.size());
    csv.rawFromMs = hours.empty() ? fromMs : hours.back().hourMs + MS_PER_HOUR;
    return csv;
}
