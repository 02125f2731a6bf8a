// Writing to the history: results wait in memory and go to the file once a second in one
// transaction, with the outages they open and end and the note that the program runs.
#include "history/HistoryStatement.h"
#include "history/HistoryStore.h"

#include <string>
#include <vector>

void HistoryStore::Record(const std::string& address, const std::string& port,
                          const CheckRecord& record) {
    m_last[TargetKey(address, port)] = record;
    m_waiting.push_back({address, port, record});
    if (m_waiting.size() > MAX_WAITING) {
        m_waiting.pop_front(); // the oldest go when the file stays away long
    }
}

std::optional<std::int64_t> HistoryStore::TargetId(const std::string& address,
                                                   const std::string& port) {
    if (const auto id = FindTarget(address, port); id || !m_db) {
        return id;
    }
    HistoryStatement insert(m_db, m_statements, "INSERT INTO target(address, port) VALUES(?1, ?2)");
    insert.Bind(1, address).Bind(2, port);
    insert.Step();
    if (!insert.Ok()) {
        Fail(insert.Code());
        return std::nullopt;
    }
    return sqlite3_last_insert_rowid(m_db); // cached once the transaction stands
}

bool HistoryStore::WriteResult(std::int64_t target, const CheckRecord& record) {
    // Two checks of one target begun in the same millisecond: the later one a millisecond on.
    HistoryStatement insert(m_db, m_statements,
                            "INSERT INTO result(target, start_ms, duration_ms, kind, interval_min) "
                            "VALUES(?1, ?2, ?3, ?4, ?5)");
    TimeMs start = record.startMs;
    for (int tries = 0; tries < 1000; ++tries, ++start) {
        insert.Reset();
        insert.Bind(1, target).Bind(2, start).Bind(3, record.durationMs).Bind(4, PackKind(record));
        insert.Bind(5, record.intervalMinutes);
        insert.Step();
        if (insert.Code() == SQLITE_DONE) {
            break;
        }
        if ((insert.Code() & 0xff) != SQLITE_CONSTRAINT) {
            return Fail(insert.Code());
        }
    }
    // A failure opens an outage unless one is open; an answer closes it. Whether one is open
    // is kept, so that the usual answer after an answer costs nothing more.
    auto open = m_openOutage.find(target);
    if (open == m_openOutage.end()) {
        HistoryStatement find(m_db, m_statements,
                              "SELECT 1 FROM outage WHERE target = ?1 AND end_ms IS NULL");
        find.Bind(1, target);
        const bool found = find.Step();
        if (!Checked(find.Code())) {
            return false;
        }
        open = m_openOutage.emplace(target, found).first;
    }
    // A check held back while offline ends an open outage there (nobody saw the target down
    // after it) and opens none.
    const bool ends = !record.Failed();
    if (ends == !open->second) {
        return true;
    }
    HistoryStatement outage(
        m_db, m_statements,
        // A clock stepped back since it began must not make it end before it began.
        ends ? "UPDATE outage SET end_ms = max(?2, start_ms) WHERE target = ?1 AND end_ms IS NULL"
             : "INSERT OR IGNORE INTO outage(target, start_ms, end_ms, kind) "
               "VALUES(?1, ?2, NULL, ?3)");
    outage.Bind(1, target).Bind(2, start);
    if (!ends) {
        outage.Bind(3, PackKind(record));
    }
    outage.Step();
    if (!outage.Ok()) {
        return Fail(outage.Code());
    }
    open->second = !ends;
    return true;
}

bool HistoryStore::Flush() {
    if (!Ensure()) {
        return false;
    }
    const TimeMs now = m_now();
    // That the program runs is noted every half minute, not with every write.
    const bool heartbeat = m_lastHeartbeat == 0 || now - m_lastHeartbeat >= HEARTBEAT_MS;
    if (m_waiting.empty() && !heartbeat) {
        return true;
    }
    {
        HistoryStatement begin(m_db, m_statements, "BEGIN IMMEDIATE");
        begin.Step();
        if (begin.Code() != SQLITE_DONE) {
            return Fail(begin.Code());
        }
    }
    {
        // Another program that wrote meanwhile may have opened or ended outages.
        HistoryStatement version(m_db, m_statements, "PRAGMA data_version");
        if (version.Step() && version.Int(0) != m_dataVersion) {
            m_dataVersion = version.Int(0);
            m_openOutage.clear();
        }
        if (!Checked(version.Code())) {
            return false;
        }
    }
    std::vector<std::string> newIds; // gone again when the transaction is
    bool written = true;
    for (const Waiting& w : m_waiting) {
        const bool known = m_ids.contains(TargetKey(w.address, w.port));
        const auto id = TargetId(w.address, w.port);
        if (!id || !m_db) {
            written = false;
            break;
        }
        if (!known) {
            newIds.push_back(TargetKey(w.address, w.port));
            m_ids[newIds.back()] = *id;
        }
        if (!WriteResult(*id, w.record)) {
            written = false;
            break;
        }
    }
    if (written && heartbeat && m_db) {
        HistoryStatement alive(m_db, m_statements,
                               "INSERT INTO session(start_ms, alive_ms) VALUES(?1, ?2) "
                               "ON CONFLICT(start_ms) DO UPDATE SET alive_ms = excluded.alive_ms");
        alive.Bind(1, m_sessionStart).Bind(2, now);
        alive.Step();
        written = alive.Ok() || Fail(alive.Code());
    }
    const auto forget = [&] {
        for (const std::string& key : newIds) {
            m_ids.erase(key);
        }
        m_openOutage.clear();
    };
    if (!m_db) {
        forget();
        return false;
    }
    int end = SQLITE_DONE;
    {
        HistoryStatement finish(m_db, m_statements, written ? "COMMIT" : "ROLLBACK");
        finish.Step();
        end = finish.Code();
    }
    if (!written || end != SQLITE_DONE) {
        if (written) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            Fail(end);
        }
        forget();
        return false;
    }
    m_waiting.clear();
    if (heartbeat) {
        m_lastHeartbeat = now;
    }
    SetProblem({});
    return true;
}

bool HistoryStore::ShiftOpenOutages(TimeMs stepMs) {
    // The results waiting may open outages: they go first.
    if (!Flush() || !m_db) {
        return false;
    }
    HistoryStatement shift(
        m_db, m_statements,
        "UPDATE OR IGNORE outage SET start_ms = start_ms + ?1 WHERE end_ms IS NULL");
    shift.Bind(1, stepMs);
    shift.Step();
    return shift.Ok() || Fail(shift.Code());
}
