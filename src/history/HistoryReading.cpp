// Reading the history: results, hourly summaries, outages and the program's runs, and the spans
// of up, down and unknown time made of them. A read that fails reads as nothing, and counts.
#include "history/HistoryStatement.h"
#include "history/HistoryStore.h"
#include "history/Spans.h"

#include <algorithm>
#include <limits>

namespace {
// Turns rows of the result, hourly, outage and session tables into records, and builds spans from
// them. Reads for one target need its id, and give an empty answer when there is none. Step
// returns false both after the last row and on an error, so the statement's code goes through
// Checked before a list is handed out. For spans, RawSpans joins stored and waiting results, and
// SpansOf adds the program's runs from Sessions before ComputeSpans does the work.
CheckRecord RecordFrom(const HistoryStatement& s, int first) {
    CheckRecord r;
    // The four columns must stand in this order from first on: start, duration, kind, interval. A
    // SELECT that feeds this function has to keep to it.
    r.startMs = s.Int(first);
    r.durationMs = static_cast<std::int32_t>(s.Int(first + 1));
    UnpackKind(static_cast<int>(s.Int(first + 2)), r);
    r.intervalMinutes = static_cast<std::uint32_t>(s.Int(first + 3));
    return r;
}
} // namespace

std::optional<CheckRecord> HistoryStore::LastResult(const std::string& address,
                                                    const std::string& port) {
    // A result held in m_last answers without touching the database.
    if (const auto it = m_last.find(TargetKey(address, port)); it != m_last.end()) {
        return it->second;
    }
    const auto id = KnownTarget(address, port);
    if (!id) {
        return std::nullopt;
    }
    HistoryStatement last(m_db, m_statements,
                          "SELECT start_ms, duration_ms, kind, interval_min FROM result "
                          "WHERE target = ?1 ORDER BY start_ms DESC LIMIT 1");
    last.Bind(1, *id);
    if (!last.Step()) {
        // No row and a failed read both give nullopt here; Checked is still called so that it sees
        // the code.
        Checked(last.Code());
        return std::nullopt;
    }
    return RecordFrom(last, 0);
}

std::vector<CheckRecord> HistoryStore::Results(const std::string& address, const std::string& port,
                                               TimeMs fromMs, TimeMs toMs, bool neighbours) {
    const auto id = KnownTarget(address, port);
    return id ? ResultsOf(*id, fromMs, toMs, neighbours) : std::vector<CheckRecord>{};
}

std::vector<CheckRecord> HistoryStore::ResultsOf(std::int64_t target, TimeMs fromMs, TimeMs toMs,
                                                 bool neighbours) {
    std::vector<CheckRecord> results;
    // With neighbours, the list also gets the nearest result before fromMs and the first at or
    // after toMs. For 100 to 200 with results at 40, 90, 150, 200 and 260 it holds 90, 150 and
    // 200; without them, 150 alone.
    if (neighbours) {
        HistoryStatement before(
            m_db, m_statements,
            "SELECT start_ms, duration_ms, kind, interval_min FROM result "
            "WHERE target = ?1 AND start_ms < ?2 ORDER BY start_ms DESC LIMIT 1");
        before.Bind(1, target).Bind(2, fromMs);
        if (before.Step()) {
            results.push_back(RecordFrom(before, 0));
        } else if (!Checked(before.Code())) {
            return {};
        }
    }
    HistoryStatement range(
        m_db, m_statements,
        "SELECT start_ms, duration_ms, kind, interval_min FROM result "
        "WHERE target = ?1 AND start_ms >= ?2 AND start_ms < ?3 ORDER BY start_ms");
    range.Bind(1, target).Bind(2, fromMs).Bind(3, toMs);
    while (range.Step()) {
        results.push_back(RecordFrom(range, 0));
    }
    if (!Checked(range.Code())) {
        return {}; // never a part as if it were the whole
    }
    if (neighbours) {
        HistoryStatement after(m_db, m_statements,
                               "SELECT start_ms, duration_ms, kind, interval_min FROM result "
                               "WHERE target = ?1 AND start_ms >= ?2 ORDER BY start_ms LIMIT 1");
        // Bound to toMs with >=, this starts exactly where the range query stopped, so no result
        // is taken twice or lost between them.
        after.Bind(1, target).Bind(2, toMs);
        if (after.Step()) {
            results.push_back(RecordFrom(after, 0));
        } else if (!Checked(after.Code())) {
            return {};
        }
    }
    return results;
}

std::vector<HourSummary> HistoryStore::Hours(const std::string& address, const std::string& port,
                                             TimeMs fromMs, TimeMs toMs) {
    std::vector<HourSummary> hours;
    const auto id = KnownTarget(address, port);
    if (!id) {
        return hours;
    }
    HistoryStatement range(m_db, m_statements,
                           "SELECT hour_ms, checks, failures, fastest_ms, slowest_ms, "
                           "answered_total_ms, up_ms, down_ms, histogram FROM hourly "
                           "WHERE target = ?1 AND hour_ms >= ?2 AND hour_ms < ?3 ORDER BY hour_ms");
    range.Bind(1, *id).Bind(2, fromMs).Bind(3, toMs);
    // Room for one row per hour: 30 days reserve 720. The clamp keeps a reversed range from
    // becoming a huge size and a very wide one from reserving more than 20000; the vector still
    // grows past that if needed.
    hours.reserve(
        static_cast<std::size_t>(std::clamp<TimeMs>((toMs - fromMs) / MS_PER_HOUR, 0, 20000)));
    while (range.Step()) {
        HourSummary h;
        h.hourMs = range.Int(0);
        h.checks = static_cast<int>(range.Int(1));
        h.failures = static_cast<int>(range.Int(2));
        h.fastestMs = static_cast<int>(range.Int(3));
        h.slowestMs = static_cast<int>(range.Int(4));
        h.answeredTotalMs = range.Int(5);
        h.upMs = range.Int(6);
        h.downMs = range.Int(7);
        h.histogram = range.Text(8);
        hours.push_back(std::move(h));
    }
    if (!Checked(range.Code())) {
        return {};
    }
    return hours;
}

std::vector<Outage> HistoryStore::Outages(const std::string& address, const std::string& port,
                                          TimeMs fromMs, TimeMs toMs) {
    std::vector<Outage> outages;
    const auto id = KnownTarget(address, port);
    if (!id) {
        return outages;
    }
    // Takes outages that overlap the range, not just those that begin in it. For 100 to 200, one
    // from 50 to 120 counts, one from 50 to 100 does not, and one still open (NULL end) counts if
    // it began before 200.
    HistoryStatement range(m_db, m_statements,
                           "SELECT start_ms, end_ms, kind FROM outage WHERE target = ?1 AND "
                           "start_ms < ?3 AND (end_ms IS NULL OR end_ms > ?2) "
                           "ORDER BY start_ms DESC");
    range.Bind(1, *id).Bind(2, fromMs).Bind(3, toMs);
    while (range.Step()) {
        Outage o;
        o.startMs = range.Int(0);
        if (!range.Null(1)) {
            o.endMs = range.Int(1);
        }
        // A scratch record: UnpackKind fills a CheckRecord, and only the outcome and curl code are
        // taken from it.
        CheckRecord kind;
        UnpackKind(static_cast<int>(range.Int(2)), kind);
        o.reason = kind.outcome;
        o.curlCode = kind.curlCode;
        outages.push_back(o);
    }
    if (!Checked(range.Code())) {
        return {};
    }
    if (!outages.empty()) {
        const TimeMs now = m_now();
        // Rows come newest first, so back() is the earliest start and one read of the runs serves
        // the whole list.
        std::vector<Session> sessions = Sessions(outages.back().startMs, now);
        if (sessions.empty() || sessions.back().startMs != m_sessionStart) {
            sessions.push_back({m_sessionStart, now});
        }
        for (Outage& o : outages) {
            // An outage without an end is measured up to now.
            o.unobservedMs = UnobservedMs(sessions, o.startMs, o.endMs.value_or(now));
        }
    }
    return outages;
}

std::optional<Outage> HistoryStore::LastOutage(const std::string& address,
                                               const std::string& port) {
    // The widest range takes in outages from time 0 on, and front() is the one that began last.
    const auto outages = Outages(address, port, 0, std::numeric_limits<TimeMs>::max());
    return outages.empty() ? std::nullopt : std::optional<Outage>(outages.front());
}

std::vector<Session> HistoryStore::Sessions(TimeMs fromMs, TimeMs toMs) {
    std::vector<Session> sessions;
    if (!Readable()) {
        return sessions;
    }
    // The filter looks at the stored alive_ms, before the current run is stretched below. This run
    // can therefore be missing from the answer, and Outages and SpansOf append it themselves.
    HistoryStatement range(m_db, m_statements,
                           "SELECT start_ms, alive_ms FROM session WHERE start_ms < ?2 AND "
                           "alive_ms >= ?1 ORDER BY start_ms");
    range.Bind(1, fromMs).Bind(2, toMs);
    while (range.Step()) {
        Session s{range.Int(0), range.Int(1)};
        if (s.startMs == m_sessionStart) {
            s.aliveMs = std::max(s.aliveMs, m_now()); // this run goes on
        }
        sessions.push_back(s);
    }
    if (!Checked(range.Code())) {
        return {};
    }
    return sessions;
}

std::optional<TimeMs> HistoryStore::FirstResultMs(const std::string& address,
                                                  const std::string& port) {
    const auto id = KnownTarget(address, port);
    if (!id) {
        return std::nullopt;
    }
    HistoryStatement first(m_db, m_statements,
                           "SELECT min(start_ms) FROM result WHERE target = ?1");
    first.Bind(1, *id);
    if (!first.Step()) {
        Checked(first.Code());
        return std::nullopt;
    }
    // min() over no rows still yields one row, holding NULL, so a target without results is told
    // by Null and not by Step.
    return first.Null(0) ? std::nullopt : std::optional<TimeMs>(first.Int(0));
}

TimeMs HistoryStore::SummarisedUntil(const std::string& address, const std::string& port) {
    const auto id = KnownTarget(address, port);
    if (!id) {
        // Zero reads as nothing summarised yet: MakeHistoryReport then takes its whole range from
        // the raw results.
        return 0;
    }
    HistoryStatement until(m_db, m_statements, "SELECT summarised_ms FROM target WHERE id = ?1");
    until.Bind(1, *id);
    if (!until.Step()) {
        Checked(until.Code());
        return 0;
    }
    return until.Int(0);
}

// results must be sorted by start, since the front one is taken as the earliest.
std::vector<Span> HistoryStore::SpansOf(const std::vector<CheckRecord>& results, TimeMs fromMs,
                                        TimeMs toMs) {
    // The runs that could hold the results: back to the first of them.
    const TimeMs since = results.empty() ? fromMs : std::min(fromMs, results.front().startMs);
    std::vector<Session> sessions = Sessions(since, toMs);
    if (sessions.empty() || sessions.back().startMs != m_sessionStart) {
        sessions.push_back({m_sessionStart, m_now()}); // this run, also when the file is away
    }
    return ComputeSpans(results, sessions, fromMs, toMs);
}

std::vector<Span> HistoryStore::RawSpans(const std::string& address, const std::string& port,
                                         TimeMs fromMs, TimeMs toMs,
                                         std::vector<CheckRecord>* results) {
    std::vector<CheckRecord> found = Results(address, port, fromMs, toMs, true);
    // Results still in m_waiting are added without a lower bound, so found can hold several from
    // before fromMs; a caller that counts results has to skip those outside its range.
    for (const Waiting& w : m_waiting) {
        if (w.address == address && w.port == port && w.record.startMs < toMs) {
            found.push_back(w.record);
        }
    }
    // Waiting results were appended behind the stored ones, the later neighbour included, so the
    // order SpansOf relies on is restored here.
    std::sort(found.begin(), found.end(),
              [](const CheckRecord& a, const CheckRecord& b) { return a.startMs < b.startMs; });
    std::vector<Span> spans = SpansOf(found, fromMs, toMs);
    // Handed over only after the spans are made, because the move empties found.
    if (results) {
        *results = std::move(found);
    }
    return spans;
}

Availability HistoryStore::Uptime(const std::string& address, const std::string& port,
                                  TimeMs fromMs, TimeMs toMs) {
    // Waiting results count here too, as RawSpans has merged them in.
    return Measure(RawSpans(address, port, fromMs, toMs));
}
