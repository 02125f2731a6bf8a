/*
 * Keeps check results, hourly summaries, outages and program runs in one SQLite file. New results
 * wait in memory until Flush writes them in a transaction; Maintain flushes first, then summarises
 * finished hours and deletes old rows. Readers pass through Readable or KnownTarget, which open
 * the file at need, and they return empty values when it fails. SQLite failures mostly go through
 * Fail, which may close the connection or replace the file in mid-call, so callers look at m_db or
 * the connection counter again before going on. The cached statements, target ids and open outages
 * must agree with that connection and with what was committed.
 */
#include "history/HistoryStore.h"

#include "history/Spans.h"
#include "platform/AtomicFile.h"
#include "platform/PathText.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <unistd.h>
#include <utility>

namespace {
// Runs at each open, so IF NOT EXISTS leaves a filled file alone; a changed column here would not
// reach a table that already exists. An outage with end_ms NULL is still open. summarised_ms is
// the time up to which a target's hours are done, 0 for a new target. The tables keyed by target
// and time are WITHOUT ROWID, so one target's rows lie together in time order.
const char* const SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS target(
  id INTEGER PRIMARY KEY, address TEXT NOT NULL, port TEXT NOT NULL,
  summarised_ms INTEGER NOT NULL DEFAULT 0, UNIQUE(address, port));
CREATE TABLE IF NOT EXISTS result(
  target INTEGER NOT NULL, start_ms INTEGER NOT NULL, duration_ms INTEGER NOT NULL,
  kind INTEGER NOT NULL, interval_min INTEGER NOT NULL,
  PRIMARY KEY(target, start_ms)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS hourly(
  target INTEGER NOT NULL, hour_ms INTEGER NOT NULL, checks INTEGER NOT NULL,
  failures INTEGER NOT NULL, fastest_ms INTEGER NOT NULL, slowest_ms INTEGER NOT NULL,
  answered_total_ms INTEGER NOT NULL, up_ms INTEGER NOT NULL, down_ms INTEGER NOT NULL,
  histogram TEXT NOT NULL, PRIMARY KEY(target, hour_ms)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS outage(
  target INTEGER NOT NULL, start_ms INTEGER NOT NULL, end_ms INTEGER, kind INTEGER NOT NULL,
  PRIMARY KEY(target, start_ms)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS session(start_ms INTEGER PRIMARY KEY, alive_ms INTEGER NOT NULL);
)sql";

// A statement of the connection, prepared once and kept: using it binds and steps, and the
// end of the use resets it for the next.
class Statement {
public:
    // Two live Statements with the same SQL would share one prepared statement, and the end of one
    // would reset the other in mid-use. Keep their lifetimes apart or their texts different.
    template <typename Cache>
    Statement(sqlite3* db, Cache& cache, const std::string& sql)
        : m_connection(&cache.connection), m_opened(cache.connection) {
        // The entry goes in first with a null pointer, so that the prepare can write the new
        // statement straight into the map.
        auto [it, added] = cache.bySql.try_emplace(sql, nullptr);
        if (added) {
            m_code = sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &it->second,
                                        nullptr);
            // A failed prepare must leave no entry behind, or the next use would take the null for
            // a prepared statement. m_stmt stays null here, so Step returns false and Code still
            // gives the prepare's error.
            if (m_code != SQLITE_OK) {
                sqlite3_finalize(it->second);
                cache.bySql.erase(it);
                return;
            }
        }
        m_stmt = it->second;
    }
    // A failure may have closed the connection (and finalised this) while it was in use.
    ~Statement() {
        // Close adds one to the counter, so an unequal number means that m_stmt has been finalised
        // and must not be touched.
        if (*m_connection == m_opened) {
            Reset();
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // A row and the end of the rows are both successes. Before the first Step this tells whether
    // the prepare worked.
    bool Ok() const { return m_code == SQLITE_OK || m_code == SQLITE_ROW || m_code == SQLITE_DONE; }
    int Code() const { return m_code; }
    Statement& Bind(int i, std::int64_t value) {
        sqlite3_bind_int64(m_stmt, i, value);
        return *this;
    }
    Statement& Bind(int i, const std::string& text) {
        // SQLITE_TRANSIENT has SQLite copy the text at once, so a temporary, such as the encoded
        // histogram in Summarise, may be gone before Step.
        sqlite3_bind_text(m_stmt, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // True while there is a row.
    bool Step() {
        if (!m_stmt) {
            return false;
        }
        // The code is kept because false alone does not tell the end of the rows from a failure;
        // callers pass Code() to Checked for that.
        m_code = sqlite3_step(m_stmt);
        return m_code == SQLITE_ROW;
    }
    // Needed between two uses of one Statement, as SQLite refuses to bind to a statement that has
    // been stepped and not reset. Clearing the bindings makes a parameter that is not bound again
    // NULL instead of the last value. m_code is left as it was.
    void Reset() {
        if (m_stmt) {
            sqlite3_reset(m_stmt);
            sqlite3_clear_bindings(m_stmt);
        }
    }
    // SQL NULL reads as 0 here, so columns that may be NULL are asked with Null first.
    std::int64_t Int(int column) const { return sqlite3_column_int64(m_stmt, column); }
    bool Null(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
    std::string Text(int column) const {
        const auto* text = sqlite3_column_text(m_stmt, column);
        // The length comes from SQLite and not from a search for the terminator, and is asked
        // after the text because fetching the text may convert the value. NULL becomes an empty
        // string.
        return text ? std::string(reinterpret_cast<const char*>(text),
                                  static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)))
                    : std::string();
    }

private:
    // Points at the counter in the cache, which must therefore outlive the Statement.
    const std::uint64_t* m_connection;
    // The counter's value when this use began.
    std::uint64_t m_opened;
    sqlite3_stmt* m_stmt = nullptr;
    int m_code = SQLITE_OK;
};

// The query must select start, duration, kind and interval side by side in this order, beginning
// at column first.
CheckRecord RecordFrom(const Statement& s, int first) {
    CheckRecord r;
    r.startMs = s.Int(first);
    r.durationMs = static_cast<std::int32_t>(s.Int(first + 1));
    UnpackKind(static_cast<int>(s.Int(first + 2)), r);
    r.intervalMinutes = static_cast<std::uint32_t>(s.Int(first + 3));
    return r;
}

} // namespace

// The outcome in the thousands, the status (answered) or libcurl's code (failed) below.
int PackKind(const CheckRecord& record) {
    // The clamp keeps the detail within its three digits: outcome number 3 with detail 28 gives
    // 3028, and a detail of 1200 is stored as 999 instead of spilling into the next outcome.
    // Stored rows hold these numbers, so renumbering HttpOutcome would change what old rows mean.
    const int detail = record.Answered() ? record.httpStatus : record.curlCode;
    return static_cast<int>(record.outcome) * 1000 + std::clamp(detail, 0, 999);
}

// The reverse of PackKind: 3028 gives outcome 3 and detail 28. The outcome is set before
// Answered() is asked, since that decides which field gets the detail; the other one becomes 0. An
// outcome number above OTHER is read as OTHER.
void UnpackKind(int kind, CheckRecord& record) {
    record.outcome = static_cast<HttpOutcome>(std::clamp(kind / 1000, 0, int(HttpOutcome::OTHER)));
    record.httpStatus = record.Answered() ? kind % 1000 : 0;
    record.curlCode = record.Answered() ? 0 : kind % 1000;
}

// The fallback reporter and the session start must be in place before Ensure: opening may report a
// problem, and it writes the session row under m_sessionStart. A failed open does not stop the
// construction; later calls try again.
HistoryStore::HistoryStore(std::string programFolder, Clock now, Reporter report)
    : m_folder(std::move(programFolder)), m_now(std::move(now)), m_report(std::move(report)) {
    if (!m_report) {
        m_report = [](const std::string& line) {
            std::fprintf(stderr, "quorvil: %s\n", line.c_str());
        };
    }
    m_sessionStart = m_now();
    Ensure();
}

// Flush writes what still waits and, with the heartbeat forced, the time of the stop; it needs the
// connection, so Close comes last. Results that cannot be written now are lost with the object.
HistoryStore::~HistoryStore() {
    m_lastHeartbeat = 0; // the stop is worth noting whatever the time
    Flush();
    Close();
}

std::string HistoryStore::Path() const {
    return JoinPath(m_folder, FILE_NAME);
}

// Each distinct text is reported once in the store's life, so a file that stays locked does not
// repeat its line at each try. An empty text clears the current problem but not the memory of what
// was reported.
void HistoryStore::SetProblem(const std::string& problem) {
    m_problem = problem;
    if (!problem.empty() && m_reported.insert(problem).second) {
        m_report("history unavailable: " + problem);
    }
}

// For SQL without parameters or results; it may hold several statements separated by semicolons.
bool HistoryStore::Exec(const char* sql) {
    const int code = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    return code == SQLITE_OK || Fail(code);
}

// Turns a failure into the user's reason; a damaged file is set aside at once.
bool HistoryStore::Fail(int code) {
    // Summarise compares this count before and after its reads to notice a failure that the
    // readers return as an empty list.
    ++m_failures;
    // Extended codes carry the primary code in the low byte: SQLITE_BUSY_SNAPSHOT, 517, becomes 5,
    // SQLITE_BUSY.
    const int primary = code & 0xff;
    m_busy = primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
    switch (primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        SetProblem(std::string(FILE_NAME) + " is locked by another program");
        m_lastFailure = m_problem;
        return false;
    case SQLITE_FULL:
        SetProblem("the disk is full");
        break;
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        // Tells a folder without write permission from trouble with the file itself, so that the
        // message names the right one.
        if (::access(m_folder.c_str(), W_OK) != 0) {
            SetProblem("the folder " + m_folder + " cannot be written");
        } else {
            SetProblem(std::string(FILE_NAME) + " cannot be opened for writing");
        }
        break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        SetAside();
        return false;
    default:
        // The message belongs to the connection, so it must be taken before Close below; without a
        // connection the code's general text serves.
        SetProblem(std::string(FILE_NAME) + ": " +
                   (m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(code)));
        break;
    }
    // Kept apart from m_problem, which the next successful Flush or Open clears.
    m_lastFailure = m_problem;
    Close();
    return false;
}

// For codes after a Step: a row or the end of the rows passes, the rest goes to Fail with its side
// effects. Call it once for a given failure, or it is counted twice.
bool HistoryStore::Checked(int code) {
    return code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE || Fail(code);
}

// The gate for reads. Ensure may refuse without trying again, during the retry pause, and then
// Fail is not called; the failure is counted here so that Summarise still sees that the data is
// missing.
bool HistoryStore::Readable() {
    if (Ensure()) {
        return true;
    }
    ++m_failures; // what a reader gets now is not the history
    m_lastFailure = m_problem;
    return false;
}

void HistoryStore::SetAside() {
    Close();
    // The Ensure below can end here again through Open and Fail when the new file is unreadable
    // too. The flag stops that from going round without end.
    if (m_settingAside) {
        SetProblem(std::string(FILE_NAME) + " cannot be read, and no new one can be begun");
        return;
    }
    m_settingAside = true;
    const std::string path = Path();
    const std::string aside = SetFileAside(path, ".sqlite", m_now() / MS_PER_SECOND);
    // Its journal belongs to it, not to the new file.
    for (const char* part : {"-wal", "-shm"}) {
        // A WAL left under the old name could be taken for the new database's own. When the file
        // could not be moved, or its part cannot be renamed, the part is deleted instead.
        const std::string from = path + part;
        if (aside.empty() || ::rename(from.c_str(), (aside + part).c_str()) != 0) {
            ::unlink(from.c_str());
        }
    }
    m_setAside = std::string(FILE_NAME) + " was damaged; kept as " +
                 (aside.empty() ? std::string("nothing (it could not be moved)") : aside) +
                 ", a new one is begun";
    m_lastFailure = m_setAside;
    m_report(std::string(FILE_NAME) + " could not be read; kept as " +
             (aside.empty() ? std::string("nothing (it could not be moved)") : aside) +
             ", a new one is begun");
    // Without this the retry pause would hold back the Ensure below.
    m_lastAttempt = 0;
    // The ids were given by the old file and mean nothing in the new one. m_waiting is left alone,
    // so results not yet written go into the new file with a later Flush.
    m_ids.clear();
    Ensure();
    m_settingAside = false;
}

// May be called with no connection open. The statements are finalised before the handle is closed,
// and the counter moves on so that a Statement still in scope leaves its dead pointer alone.
void HistoryStore::Close() {
    for (auto& [sql, stmt] : m_statements.bySql) {
        sqlite3_finalize(stmt);
    }
    m_statements.bySql.clear();
    ++m_statements.connection;
    // What was known about open outages may come from a transaction that ends with the connection.
    // The -1 makes the next Flush see a changed data version.
    m_openOutage.clear();
    m_dataVersion = -1;
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

// Opens the file if it is not open, but at most once in RETRY_MS, so that frequent calls do not
// each pay for a failing open. A last attempt of 0 means that none has been made and lets the
// first one through at once.
bool HistoryStore::Ensure() {
    if (m_db) {
        return true;
    }
    const TimeMs now = m_now();
    if (m_lastAttempt != 0 && now - m_lastAttempt < RETRY_MS) {
        return false;
    }
    m_lastAttempt = now;
    return Open();
}

// A false return does not prove that there is no connection: after a damaged file was set aside,
// the nested Open may have succeeded, and the next Ensure then finds m_db set.
bool HistoryStore::Open() {
    const int code =
        sqlite3_open_v2(Path().c_str(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code != SQLITE_OK) {
        return Fail(code);
    }
    // Taken before the first statement. If the number has changed after a failure, Fail has
    // already closed this connection, and a Close here could hit the new file's connection.
    const std::uint64_t opened = m_statements.connection; // counts closes
    sqlite3_busy_timeout(m_db, BUSY_TIMEOUT_MS);
    // WAL: a write is an append, a kill loses nothing written; NORMAL syncs only at
    // checkpoints, which is safe against a crash of the program. A small cache keeps the
    // program's memory what it was without a history.
    if (!Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-2048;") ||
        !Exec(SCHEMA)) {
        if (m_statements.connection == opened) {
            Close(); // half open is not open: the next try begins again
        }
        return false; // (or a damaged file was set aside and a new one opened)
    }
    // m_sessionStart stays the same for the whole run, so opening again after a failure meets the
    // existing row and IGNORE keeps one row per run.
    Statement session(m_db, m_statements,
                      "INSERT OR IGNORE INTO session(start_ms, alive_ms) VALUES(?1, ?2)");
    session.Bind(1, m_sessionStart).Bind(2, m_now());
    session.Step();
    if (!session.Ok()) {
        Fail(session.Code());
        if (m_statements.connection == opened) {
            Close();
        }
        return false;
    }
    m_ids.clear();
    SetProblem({});
    return true;
}

// Touches memory only, so it works while the file is away. m_last lets LastResult answer before
// the result is written; it keeps the newest recorded result of each target even when the waiting
// queue drops it.
void HistoryStore::Record(const std::string& address, const std::string& port,
                          const CheckRecord& record) {
    m_last[TargetKey(address, port)] = record;
    m_waiting.push_back({address, port, record});
    if (m_waiting.size() > MAX_WAITING) {
        m_waiting.pop_front(); // the oldest go when the file stays away long
    }
}

// Empty means either that the target is not in the file or that the lookup failed; Checked has
// dealt with the failure by then. Needs an open connection, which KnownTarget and Flush see to.
std::optional<std::int64_t> HistoryStore::FindTarget(const std::string& address,
                                                     const std::string& port) {
    const std::string key = TargetKey(address, port);
    if (const auto it = m_ids.find(key); it != m_ids.end()) {
        return it->second;
    }
    Statement find(m_db, m_statements, "SELECT id FROM target WHERE address = ?1 AND port = ?2");
    find.Bind(1, address).Bind(2, port);
    if (!find.Step()) {
        Checked(find.Code());
        return std::nullopt;
    }
    m_ids[key] = find.Int(0);
    return find.Int(0);
}

// For readers: opens the file at need and never adds a target.
std::optional<std::int64_t> HistoryStore::KnownTarget(const std::string& address,
                                                      const std::string& port) {
    return Readable() ? FindTarget(address, port) : std::nullopt;
}

// Finds the target or adds it, inside Flush's transaction. With m_db gone after the lookup there
// is nothing to insert into.
std::optional<std::int64_t> HistoryStore::TargetId(const std::string& address,
                                                   const std::string& port) {
    if (const auto id = FindTarget(address, port); id || !m_db) {
        return id;
    }
    Statement insert(m_db, m_statements, "INSERT INTO target(address, port) VALUES(?1, ?2)");
    insert.Bind(1, address).Bind(2, port);
    insert.Step();
    if (!insert.Ok()) {
        Fail(insert.Code());
        return std::nullopt;
    }
    // Still this insert's id, as no other insert has run on the connection since. It is not cached
    // here, because a rollback would leave an id for a row that does not exist.
    return sqlite3_last_insert_rowid(m_db); // cached once the transaction stands
}

// Writes one result and keeps the outage table in step with it; belongs inside Flush's
// transaction, so that both stand or fall together. Results must come in the order in which they
// were recorded, as each is compared with the state the one before left.
bool HistoryStore::WriteResult(std::int64_t target, const CheckRecord& record) {
    // Two checks of one target begun in the same millisecond: the later one a millisecond on.
    Statement insert(m_db, m_statements,
                     "INSERT INTO result(target, start_ms, duration_ms, kind, interval_min) "
                     "VALUES(?1, ?2, ?3, ?4, ?5)");
    TimeMs start = record.startMs;
    // The key is target and start: if 5000 is taken, the insert meets the constraint and is tried
    // with 5001. Other errors end the loop through Fail. The moved start is also the one used for
    // the outage below.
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
        Statement find(m_db, m_statements,
                       "SELECT 1 FROM outage WHERE target = ?1 AND end_ms IS NULL");
        find.Bind(1, target);
        const bool found = find.Step();
        if (!Checked(find.Code())) {
            return false;
        }
        open = m_openOutage.emplace(target, found).first;
    }
    // Nothing changes when an answer meets no open outage, or a failure meets an open one. The
    // other two pairs go on to write.
    if (record.Answered() == !open->second) {
        return true;
    }
    Statement outage(m_db, m_statements,
                     record.Answered()
                         ? "UPDATE outage SET end_ms = ?2 WHERE target = ?1 AND end_ms IS NULL"
                         : "INSERT OR IGNORE INTO outage(target, start_ms, end_ms, kind) "
                           "VALUES(?1, ?2, NULL, ?3)");
    // The start of this check ends or begins the outage: a failure at 1000 and another at 2000,
    // then an answer at 5000, give one outage from 1000 to 5000 with the kind of the first
    // failure. The UPDATE has no third parameter, so the kind is bound for the insert alone.
    outage.Bind(1, target).Bind(2, start);
    if (!record.Answered()) {
        outage.Bind(3, PackKind(record));
    }
    outage.Step();
    if (!outage.Ok()) {
        return Fail(outage.Code());
    }
    // Set after the write has succeeded. If the transaction is later undone, Flush drops this
    // whole map.
    open->second = !record.Answered();
    return true;
}

// Writes the waiting results and the heartbeat in one transaction. True also when there was
// nothing to do; on false the results stay in m_waiting for the next call, so a lock costs time
// and no results unless the queue runs over.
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
        // IMMEDIATE takes the write lock at the start, so a lock held by another program shows
        // here before anything is written. The braces end the use before the next statement runs.
        Statement begin(m_db, m_statements, "BEGIN IMMEDIATE");
        begin.Step();
        if (begin.Code() != SQLITE_DONE) {
            return Fail(begin.Code());
        }
    }
    {
        // Another program that wrote meanwhile may have opened or ended outages.
        Statement version(m_db, m_statements, "PRAGMA data_version");
        // SQLite changes this number when another connection has committed, not for commits of our
        // own. Read under the write lock, it cannot go stale before our COMMIT.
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
        // Must be asked before TargetId, which puts an id found in the file into m_ids itself.
        const bool known = m_ids.contains(TargetKey(w.address, w.port));
        const auto id = TargetId(w.address, w.port);
        if (!id || !m_db) {
            written = false;
            break;
        }
        if (!known) {
            newIds.push_back(TargetKey(w.address, w.port));
            // Entered at once so that a second result of the same new target in this batch finds
            // the id without a query.
            m_ids[newIds.back()] = *id;
        }
        if (!WriteResult(*id, w.record)) {
            written = false;
            break;
        }
    }
    // The row is normally there since Open; the upsert also creates it if it is missing, and
    // otherwise moves alive_ms forward.
    if (written && heartbeat && m_db) {
        Statement alive(m_db, m_statements,
                        "INSERT INTO session(start_ms, alive_ms) VALUES(?1, ?2) "
                        "ON CONFLICT(start_ms) DO UPDATE SET alive_ms = excluded.alive_ms");
        alive.Bind(1, m_sessionStart).Bind(2, now);
        alive.Step();
        written = alive.Ok() || Fail(alive.Code());
    }
    // Undoes in memory what the rollback undoes in the file. An id that was found and not created
    // is dropped as well, which costs one lookup later.
    const auto forget = [&] {
        for (const std::string& key : newIds) {
            m_ids.erase(key);
        }
        m_openOutage.clear();
    };
    // A closed connection has already rolled the transaction back, so only the caches remain to be
    // put right.
    if (!m_db) {
        forget();
        return false;
    }
    int end = SQLITE_DONE;
    {
        Statement finish(m_db, m_statements, written ? "COMMIT" : "ROLLBACK");
        finish.Step();
        end = finish.Code();
    }
    if (!written || end != SQLITE_DONE) {
        // A failed COMMIT can leave the transaction open, and Fail keeps the connection when the
        // file is locked; without this ROLLBACK the next BEGIN would fail. When written is false
        // the first failure has been dealt with already, so the ROLLBACK's own code is not looked
        // at.
        if (written) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            Fail(end);
        }
        forget();
        return false;
    }
    // Not before the COMMIT has succeeded, or a failure would lose the results. The heartbeat time
    // follows the same rule.
    m_waiting.clear();
    if (heartbeat) {
        m_lastHeartbeat = now;
    }
    SetProblem({});
    return true;
}

// Answers from memory first, which also covers a result still waiting; the file is asked for
// targets not checked in this run.
std::optional<CheckRecord> HistoryStore::LastResult(const std::string& address,
                                                    const std::string& port) {
    if (const auto it = m_last.find(TargetKey(address, port)); it != m_last.end()) {
        return it->second;
    }
    const auto id = KnownTarget(address, port);
    if (!id) {
        return std::nullopt;
    }
    Statement last(m_db, m_statements,
                   "SELECT start_ms, duration_ms, kind, interval_min FROM result "
                   "WHERE target = ?1 ORDER BY start_ms DESC LIMIT 1");
    last.Bind(1, *id);
    if (!last.Step()) {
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

// Results from fromMs up to but not including toMs, oldest first. With neighbours, the nearest one
// before and the first one at or after toMs are added at the ends, so that what happens at the
// edges can be judged. Empty may mean none or a failure; m_failures tells which.
std::vector<CheckRecord> HistoryStore::ResultsOf(std::int64_t target, TimeMs fromMs, TimeMs toMs,
                                                 bool neighbours) {
    std::vector<CheckRecord> results;
    if (neighbours) {
        Statement before(m_db, m_statements,
                         "SELECT start_ms, duration_ms, kind, interval_min FROM result "
                         "WHERE target = ?1 AND start_ms < ?2 ORDER BY start_ms DESC LIMIT 1");
        // The neighbour before goes in first, so the list comes out in time order without sorting.
        before.Bind(1, target).Bind(2, fromMs);
        if (before.Step()) {
            results.push_back(RecordFrom(before, 0));
        } else if (!Checked(before.Code())) {
            return {};
        }
    }
    Statement range(m_db, m_statements,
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
        Statement after(m_db, m_statements,
                        "SELECT start_ms, duration_ms, kind, interval_min FROM result "
                        "WHERE target = ?1 AND start_ms >= ?2 ORDER BY start_ms LIMIT 1");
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
    Statement range(m_db, m_statements,
                    "SELECT hour_ms, checks, failures, fastest_ms, slowest_ms, "
                    "answered_total_ms, up_ms, down_ms, histogram FROM hourly "
                    "WHERE target = ?1 AND hour_ms >= ?2 AND hour_ms < ?3 ORDER BY hour_ms");
    range.Bind(1, *id).Bind(2, fromMs).Bind(3, toMs);
    // One day reserves 24 places. The clamp keeps a reversed range from turning into a huge size
    // and a very wide one from taking memory for hours that may not exist.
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

// Newest first, and each outage that overlaps the range counts, with its own full start and end:
// for 100 to 200, one from 50 to 120 is included, one from 50 to 100 is not. An open outage has no
// endMs.
std::vector<Outage> HistoryStore::Outages(const std::string& address, const std::string& port,
                                          TimeMs fromMs, TimeMs toMs) {
    std::vector<Outage> outages;
    const auto id = KnownTarget(address, port);
    if (!id) {
        return outages;
    }
    Statement range(m_db, m_statements,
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
        // With the newest first, back() is the oldest outage, so sessions from its start on cover
        // them all.
        std::vector<Session> sessions = Sessions(outages.back().startMs, now);
        // This run's row can be missing, for instance when the session read failed; it is then
        // added by hand. It began last, so the end is its place.
        if (sessions.empty() || sessions.back().startMs != m_sessionStart) {
            sessions.push_back({m_sessionStart, now});
        }
        for (Outage& o : outages) {
            // An outage still open is measured up to now.
            o.unobservedMs = UnobservedMs(sessions, o.startMs, o.endMs.value_or(now));
        }
    }
    return outages;
}

std::optional<Outage> HistoryStore::LastOutage(const std::string& address,
                                               const std::string& port) {
    // The widest range lets the newest outage come first in the list, whether it is open or ended.
    const auto outages = Outages(address, port, 0, std::numeric_limits<TimeMs>::max());
    return outages.empty() ? std::nullopt : std::optional<Outage>(outages.front());
}

// Runs that overlap the range, oldest first; SpansOf and Outages rely on that order when they look
// at back() for this run.
std::vector<Session> HistoryStore::Sessions(TimeMs fromMs, TimeMs toMs) {
    std::vector<Session> sessions;
    if (!Readable()) {
        return sessions;
    }
    Statement range(m_db, m_statements,
                    "SELECT start_ms, alive_ms FROM session WHERE start_ms < ?2 AND "
                    "alive_ms >= ?1 ORDER BY start_ms");
    range.Bind(1, fromMs).Bind(2, toMs);
    while (range.Step()) {
        Session s{range.Int(0), range.Int(1)};
        if (s.startMs == m_sessionStart) {
            // The stored alive time is as old as the last heartbeat, so for the current run the
            // present time is used.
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
    Statement first(m_db, m_statements, "SELECT min(start_ms) FROM result WHERE target = ?1");
    first.Bind(1, *id);
    if (!first.Step()) {
        Checked(first.Code());
        return std::nullopt;
    }
    // min() gives one row even when the target has no results, with NULL in it; read as a number
    // that would be 0.
    return first.Null(0) ? std::nullopt : std::optional<TimeMs>(first.Int(0));
}

// 0 stands for an unknown target, a failed read and a target with nothing summarised yet.
TimeMs HistoryStore::SummarisedUntil(const std::string& address, const std::string& port) {
    const auto id = KnownTarget(address, port);
    if (!id) {
        return 0;
    }
    Statement until(m_db, m_statements, "SELECT summarised_ms FROM target WHERE id = ?1");
    until.Bind(1, *id);
    if (!until.Step()) {
        Checked(until.Code());
        return 0;
    }
    return until.Int(0);
}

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
    // Results not yet written are added, so the spans are right up to the present even while the
    // file is locked. There is no lower bound: a waiting result before fromMs serves as the
    // neighbour before.
    for (const Waiting& w : m_waiting) {
        if (w.address == address && w.port == port && w.record.startMs < toMs) {
            found.push_back(w.record);
        }
    }
    // Waiting results were appended behind the neighbour after the range, so the order has to be
    // restored.
    std::sort(found.begin(), found.end(),
              [](const CheckRecord& a, const CheckRecord& b) { return a.startMs < b.startMs; });
    std::vector<Span> spans = SpansOf(found, fromMs, toMs);
    // Handed over after the spans are computed, as the move empties found. The list may hold
    // results from outside the range.
    if (results) {
        *results = std::move(found);
    }
    return spans;
}

Availability HistoryStore::Uptime(const std::string& address, const std::string& port,
                                  TimeMs fromMs, TimeMs toMs) {
    return Measure(RawSpans(address, port, fromMs, toMs));
}

// Hours of one target from fromHour on, each summarised once it is over: its checks, their
// answer times and the time it was seen up and down.
bool HistoryStore::Summarise(std::int64_t target, TimeMs fromHour, int hours, TimeMs limit) {
    // Stops at limit if the batch would pass it: from 10:00 with 6 hours and a limit of 13:00, it
    // ends at 13:00.
    const TimeMs toHour = std::min(fromHour + hours * MS_PER_HOUR, limit);
    if (toHour <= fromHour) {
        return true;
    }
    // The readers return an empty list for a failure and for no data alike; a changed count tells
    // them apart.
    const std::uint64_t failures = m_failures;
    const std::vector<CheckRecord> results = ResultsOf(target, fromHour, toHour, true);
    const std::vector<Span> spans = SpansOf(results, fromHour, toHour);
    if (m_failures != failures || !m_db) {
        return false; // a summary of what could be read would stand for the whole hour
    }
    Statement insert(m_db, m_statements,
                     "INSERT OR REPLACE INTO hourly(target, hour_ms, checks, failures, "
                     "fastest_ms, slowest_ms, answered_total_ms, up_ms, down_ms, histogram) "
                     "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    // r and s run once through their lists across all the hours, which relies on both being in
    // time order.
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
            ++h.checks;
            if (!c.Answered()) {
                ++h.failures;
                continue;
            }
            // The first answer sets the value outright; min takes over from the second, so the
            // field's starting value cannot win.
            h.fastestMs = h.Answered() == 1 ? c.durationMs : std::min(h.fastestMs, c.durationMs);
            h.slowestMs = std::max(h.slowestMs, c.durationMs);
            h.answeredTotalMs += c.durationMs;
            histogram.Add(c.durationMs);
        }
        // A span is cut at the hour's edges and shared out. One from 10:40 to 12:10 gives 20
        // minutes to 10:00, 60 to 11:00 and 10 to 12:00: the break leaves s on it for the next
        // hour. States other than UP and DOWN count in neither sum.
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
        // An hour without checks and without known time gets no row, so readers of the hours must
        // expect gaps.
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
    // Moves the mark in the same transaction as the hours, so a rollback takes back both and the
    // batch is done again. REPLACE lets it meet rows that are already there.
    Statement done(m_db, m_statements, "UPDATE target SET summarised_ms = ?2 WHERE id = ?1");
    done.Bind(1, target).Bind(2, toHour);
    done.Step();
    return done.Ok() || Fail(done.Code());
}

// One step of the clean-up, run inside Maintain's transaction. Each call takes the next target
// after m_pruneCursor in id order, which spreads the work over many calls.
bool HistoryStore::Prune(TimeMs pruneMs) {
    const TimeMs now = m_now();
    // Raw results of one target at a time, at most pruneMs of them, never any not yet summarised.
    Statement next(m_db, m_statements,
                   "SELECT id, summarised_ms FROM target WHERE id > ?1 ORDER BY id LIMIT 1");
    next.Bind(1, m_pruneCursor);
    // Past the highest id the search begins again from 0. When the cursor was already 0 there is
    // no target at all, and a second search would find none either.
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
        // The earlier of the two limits wins, so results that are old enough still stay while
        // their hours wait for a summary. Maintain summarises first, so the mark read here
        // includes that step.
        const TimeMs cut = std::min(now - RAW_KEPT_MS, next.Int(1));
        Statement oldest(m_db, m_statements, "SELECT min(start_ms) FROM result WHERE target = ?1");
        oldest.Bind(1, m_pruneCursor);
        if (oldest.Step() && !oldest.Null(0) && oldest.Int(0) < cut) {
            Statement prune(m_db, m_statements,
                            "DELETE FROM result WHERE target = ?1 AND start_ms < ?2");
            // Bounded from the oldest result on: with the oldest at 1000, pruneMs 500 and a cut of
            // 5000, results before 1500 go; with a cut of 1200, those before 1200.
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
    // Old hours and ended outages of the same target; an open outage is kept however old it is.
    for (const char* sql :
         {"DELETE FROM hourly WHERE target = ?1 AND hour_ms < ?2",
          "DELETE FROM outage WHERE target = ?1 AND end_ms IS NOT NULL AND end_ms < ?2"}) {
        Statement old(m_db, m_statements, sql);
        old.Bind(1, m_pruneCursor).Bind(2, summaryCut);
        old.Step();
        if (!Checked(old.Code())) {
            return false;
        }
    }
    // Runs belong to no target, so they are cleared by age in each call.
    Statement sessions(m_db, m_statements, "DELETE FROM session WHERE alive_ms < ?1");
    sessions.Bind(1, summaryCut);
    sessions.Step();
    return Checked(sessions.Code());
}

// One bounded step of upkeep, meant to be called again and again: it summarises at most
// budget.hours hours of one target and prunes one target.
void HistoryStore::Maintain(Budget budget) {
    // Waiting results must be in the file first, or an hour could be summarised without them.
    if (!Flush()) {
        return;
    }
    // Hours from here on are left for later; the delay gives late results time to arrive before
    // their hour is closed.
    const TimeMs limit = HourOf(m_now() - SUMMARY_DELAY_MS);
    if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return; // busy: the next step tries again
    }
    // The target furthest behind; one that was never summarised starts at its first result.
    Statement behind(m_db, m_statements,
                     "SELECT id, summarised_ms FROM target WHERE summarised_ms < ?1 "
                     "ORDER BY summarised_ms LIMIT 1");
    behind.Bind(1, limit);
    bool ok = true;
    if (behind.Step()) {
        const std::int64_t target = behind.Int(0);
        TimeMs from = behind.Int(1);
        Statement first(m_db, m_statements,
                        "SELECT min(start_ms) FROM result WHERE target = ?1 AND start_ms >= ?2");
        first.Bind(1, target).Bind(2, from);
        // min() gives a row with NULL when no result follows; firstHour then becomes limit, and
        // the target can be marked as done up to there.
        const bool any = first.Step() && !first.Null(0);
        const TimeMs firstHour = any ? HourOf(first.Int(0)) : limit;
        Statement last(m_db, m_statements,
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
            // Nothing to summarise before limit. The mark must still move, or this target would
            // stay the one furthest behind and hold up the others.
            Statement done(m_db, m_statements,
                           "UPDATE target SET summarised_ms = ?2 WHERE id = ?1");
            done.Bind(1, target).Bind(2, limit);
            done.Step();
            ok = Checked(done.Code());
        }
    } else {
        ok = Checked(behind.Code());
    }
    if (ok && m_db) {
        ok = Prune(budget.pruneMs);
    }
    if (m_db) {
        // Summaries, marks and deletions of this step stand together or not at all. If a failure
        // closed the connection, SQLite has rolled back already.
        sqlite3_exec(m_db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    }
}
