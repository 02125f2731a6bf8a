// Upkeep of the history, a small step at a time: finished hours summarised, old results pruned.
#include "history/HistoryStatement.h"
#include "history/HistoryStore.h"
#include "history/Spans.h"

#include <algorithm>

// Hours of one target from fromHour on, each summarised once it is over: its checks, their
// answer times and the time it was seen up and down.
bool HistoryStore::Summarise(std::int64_t target, TimeMs fromHour, int hours, TimeMs limit) {
    const TimeMs toHour = std::min(fromHour + hours * MS_PER_HOUR, limit);
    if (toHour <= fromHour) {
        return true;
    }
    const std::uint64_t failures = m_failures;
    const std::vector<CheckRecord> results = ResultsOf(target, fromHour, toHour, true);
    const std::vector<Span> spans = SpansOf(results, fromHour, toHour);
    if (m_failures != failures || !m_db) {
        return false; // a summary of what could be read would stand for the whole hour
    }
    HistoryStatement insert(m_db, m_statements,
                            "INSERT OR REPLACE INTO hourly(target, hour_ms, checks, failures, "
                            "fastest_ms, slowest_ms, answered_total_ms, up_ms, down_ms, histogram) "
                            "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    std::size_t r = 0;
    std::size_t s = 0;
    for (TimeMs hour = fromHour; hour < toHour; hour += MS_PER_HOUR) {
        HourSummary h;
        h.hourMs = hour;
        ResponseHistogram histogram;
        for (; r < results.size() && results[r].startMs < hour + MS_PER_HOUR; ++r) {
            const CheckRecord& c = results[r];
            if (c.startMs < hour) {
                continue; // the one before the range
            }
            if (c.Unknown()) {
                continue;
            }
            ++h.checks;
            if (!c.Answered()) {
                ++h.failures;
                continue;
            }
            h.fastestMs = h.Answered() == 1 ? c.durationMs : std::min(h.fastestMs, c.durationMs);
            h.slowestMs = std::max(h.slowestMs, c.durationMs);
            h.answeredTotalMs += c.durationMs;
            histogram.Add(c.durationMs);
        }
        for (; s < spans.size() && spans[s].startMs < hour + MS_PER_HOUR; ++s) {
            const TimeMs start = std::max(spans[s].startMs, hour);
            const TimeMs end = std::min(spans[s].endMs, hour + MS_PER_HOUR);
            if (spans[s].state == SpanState::UP) {
                h.upMs += end - start;
            } else if (spans[s].state == SpanState::DOWN) {
                h.downMs += end - start;
            }
            if (spans[s].endMs > hour + MS_PER_HOUR) {
                break; // goes on into the next hour
            }
        }
        if (h.checks == 0 && h.upMs == 0 && h.downMs == 0) {
            continue;
        }
        insert.Bind(1, target).Bind(2, hour).Bind(3, h.checks).Bind(4, h.failures);
        insert.Bind(5, h.fastestMs).Bind(6, h.slowestMs).Bind(7, h.answeredTotalMs);
        insert.Bind(8, h.upMs).Bind(9, h.downMs).Bind(10, histogram.Encode());
        insert.Step();
        if (!insert.Ok()) {
            return Fail(insert.Code());
        }
        insert.Reset();
    }
    HistoryStatement done(m_db, m_statements, "UPDATE target SET summarised_ms = ?2 WHERE id = ?1");
    done.Bind(1, target).Bind(2, toHour);
    done.Step();
    return done.Ok() || Fail(done.Code());
}

bool HistoryStore::Prune(TimeMs pruneMs) {
    const TimeMs now = m_now();
    // Raw results of one target at a time, at most pruneMs of them, never any not yet summarised.
    HistoryStatement next(m_db, m_statements,
                          "SELECT id, summarised_ms FROM target WHERE id > ?1 ORDER BY id LIMIT 1");
    next.Bind(1, m_pruneCursor);
    if (!next.Step() && m_pruneCursor != 0 && next.Code() == SQLITE_DONE) {
        next.Reset(); // round again from the first target
        next.Bind(1, 0);
        next.Step();
    }
    if (!Checked(next.Code())) {
        return false;
    }
    if (next.Code() == SQLITE_ROW) {
        m_pruneCursor = next.Int(0);
        const TimeMs cut = std::min(now - RAW_KEPT_MS, next.Int(1));
        HistoryStatement oldest(m_db, m_statements,
                                "SELECT min(start_ms) FROM result WHERE target = ?1");
        oldest.Bind(1, m_pruneCursor);
        if (oldest.Step() && !oldest.Null(0) && oldest.Int(0) < cut) {
            HistoryStatement prune(m_db, m_statements,
                                   "DELETE FROM result WHERE target = ?1 AND start_ms < ?2");
            prune.Bind(1, m_pruneCursor).Bind(2, std::min(cut, oldest.Int(0) + pruneMs));
            prune.Step();
            if (!Checked(prune.Code())) {
                return false;
            }
        } else if (!Checked(oldest.Code())) {
            return false;
        }
    }
    const TimeMs summaryCut = now - SUMMARY_KEPT_MS;
    for (const char* sql :
         {"DELETE FROM hourly WHERE target = ?1 AND hour_ms < ?2",
          "DELETE FROM outage WHERE target = ?1 AND end_ms IS NOT NULL AND end_ms < ?2"}) {
        HistoryStatement old(m_db, m_statements, sql);
        old.Bind(1, m_pruneCursor).Bind(2, summaryCut);
        old.Step();
        if (!Checked(old.Code())) {
            return false;
        }
    }
    HistoryStatement sessions(m_db, m_statements, "DELETE FROM session WHERE alive_ms < ?1");
    sessions.Bind(1, summaryCut);
    sessions.Step();
    return Checked(sessions.Code());
}

void HistoryStore::Maintain(Budget budget) {
    if (!Flush()) {
        return;
    }
    const TimeMs limit = HourOf(m_now() - SUMMARY_DELAY_MS);
    if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return; // busy: the next step tries again
    }
    // Hours summarised while the clock ran ahead are not over yet: once it is set right they are
    // summarised again when they come, not skipped.
    HistoryStatement ahead(m_db, m_statements,
                           "UPDATE target SET summarised_ms = ?1 WHERE summarised_ms > ?1");
    ahead.Bind(1, limit);
    ahead.Step();
    bool ok = Checked(ahead.Code());
    // The target furthest behind; one that was never summarised starts at its first result.
    HistoryStatement behind(m_db, m_statements,
                            "SELECT id, summarised_ms FROM target WHERE summarised_ms < ?1 "
                            "ORDER BY summarised_ms LIMIT 1");
    behind.Bind(1, limit);
    if (ok && behind.Step()) {
        const std::int64_t target = behind.Int(0);
        TimeMs from = behind.Int(1);
        HistoryStatement first(
            m_db, m_statements,
            "SELECT min(start_ms) FROM result WHERE target = ?1 AND start_ms >= ?2");
        first.Bind(1, target).Bind(2, from);
        const bool any = first.Step() && !first.Null(0);
        const TimeMs firstHour = any ? HourOf(first.Int(0)) : limit;
        HistoryStatement last(m_db, m_statements,
                              "SELECT start_ms, interval_min FROM result WHERE target = ?1 AND "
                              "start_ms < ?2 ORDER BY start_ms DESC LIMIT 1");
        last.Bind(1, target).Bind(2, from);
        const bool before = last.Step();
        ok = Checked(first.Code()) && Checked(last.Code());
        const TimeMs coverEnd =
            before ? last.Int(0) + CoverageMs(static_cast<std::uint32_t>(last.Int(1))) : 0;
        // Hours that no result falls in or is still heard in hold nothing: on to the next one.
        if (coverEnd <= from) {
            from = std::max(from, std::min(firstHour, limit));
        }
        if (ok && from < limit) {
            ok = Summarise(target, from, budget.hours, limit);
        } else if (ok) {
            HistoryStatement done(m_db, m_statements,
                                  "UPDATE target SET summarised_ms = ?2 WHERE id = ?1");
            done.Bind(1, target).Bind(2, limit);
            done.Step();
            ok = Checked(done.Code());
        }
    } else if (ok) {
        ok = Checked(behind.Code());
    }
    if (ok && m_db) {
        ok = Prune(budget.pruneMs);
    }
    if (m_db) {
        sqlite3_exec(m_db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    }
}
