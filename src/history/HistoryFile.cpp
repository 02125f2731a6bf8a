// The history file: opening it, its schema and statements, its failures, setting a damaged one
// aside, and finding a target in it.
#include "history/HistoryStatement.h"
#include "history/HistoryStore.h"

#include "platform/AtomicFile.h"
#include "platform/PathText.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <utility>

namespace {
// Run at each opening: IF NOT EXISTS fills a new file and leaves existing tables as they are, so a
// column added here would not reach a file already made. WITHOUT ROWID stores rows in primary key
// order, which keeps one target's rows together, sorted by time. An outage's end_ms may be null,
// its start_ms may not.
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
CREATE TABLE IF NOT EXISTS journal(
  target INTEGER NOT NULL, at_ms INTEGER NOT NULL, text TEXT NOT NULL,
  PRIMARY KEY(target, at_ms, text)) WITHOUT ROWID;
)sql";
} // namespace

// The outcome in the thousands, the status (answered, or answered with one not expected) or
// libcurl's code (failed) below.
int PackKind(const CheckRecord& record) {
    // The clamp keeps the detail from spilling into the outcome: outcome value 2 with detail 28 is
    // stored as 2028, which UnpackKind splits into 2 and 28 again.
    const int detail = record.HasStatus() ? record.httpStatus : record.curlCode;
    return static_cast<int>(record.outcome) * 1000 + std::clamp(detail, 0, 999);
}

void UnpackKind(int kind, CheckRecord& record) {
    // The outcome is set first, because HasStatus then tells which field the detail belongs to. A
    // value beyond CERTIFICATE is read as CERTIFICATE.
    record.outcome =
        static_cast<HttpOutcome>(std::clamp(kind / 1000, 0, int(HttpOutcome::CERTIFICATE)));
    record.httpStatus = record.HasStatus() ? kind % 1000 : 0;
    record.curlCode = record.HasStatus() ? 0 : kind % 1000;
}

HistoryStore::HistoryStore(std::string programFolder, Clock now, Reporter report)
    : m_folder(std::move(programFolder)), m_now(std::move(now)), m_report(std::move(report)) {
    // The reporter has to be in place before Ensure, which may already have a failure to report.
    // So has m_sessionStart, which Open writes into the session row.
    if (!m_report) {
        m_report = [](const std::string& line) {
            std::fprintf(stderr, "quorvil: %s\n", line.c_str());
        };
    }
    m_sessionStart = m_now();
    Ensure();
}

HistoryStore::~HistoryStore() {
    m_lastHeartbeat = 0; // the stop is worth noting whatever the time
    Flush();
    Close();
}

std::string HistoryStore::Path() const {
    return JoinPath(m_folder, FILE_NAME);
}

void HistoryStore::SetProblem(const std::string& problem) {
    m_problem = problem;
    // A text already in m_reported is not reported again, so retries that fail the same way stay
    // quiet. An empty problem only clears m_problem.
    if (!problem.empty() && m_reported.insert(problem).second) {
        m_report("history unavailable: " + problem);
    }
}

bool HistoryStore::Exec(const char* sql) {
    const int code = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    return code == SQLITE_OK || Fail(code);
}

// Turns a failure into the user's reason; a damaged file is set aside at once.
bool HistoryStore::Fail(int code) {
    ++m_failures;
    // The low byte is SQLite's primary code; extended codes add detail above it, so 517
    // (SQLITE_BUSY_SNAPSHOT) is handled as 5, SQLITE_BUSY.
    const int primary = code & 0xff;
    m_busy = primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
    switch (primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        // A lock passes, so the connection stays open here, unlike in the cases that leave the
        // switch and reach Close.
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
        // The message belongs to the connection, so it has to be read before Close below.
        SetProblem(std::string(FILE_NAME) + ": " +
                   (m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(code)));
        break;
    }
    m_lastFailure = m_problem;
    Close();
    return false;
}

bool HistoryStore::Checked(int code) {
    return code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE || Fail(code);
}

bool HistoryStore::Readable() {
    if (Ensure()) {
        return true;
    }
    // While Ensure waits out RETRY_MS it returns false without going through Fail, so the failure
    // is noted here.
    ++m_failures; // what a reader gets now is not the history
    m_lastFailure = m_problem;
    return false;
}

void HistoryStore::SetAside() {
    Close();
    // Ensure below can lead through Open and Fail back to this method when the new file is
    // unreadable too. The flag ends that after one round.
    if (m_settingAside) {
        SetProblem(std::string(FILE_NAME) + " cannot be read, and no new one can be begun");
        return;
    }
    m_settingAside = true;
    const std::string path = Path();
    const std::string aside = SetFileAside(path, ".sqlite", m_now() / MS_PER_SECOND);
    // Its journal belongs to it, not to the new file.
    for (const char* part : {"-wal", "-shm"}) {
        const std::string from = path + part;
        // SQLite would look for a journal of this name beside the new file, so one that cannot be
        // moved is deleted.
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
    // Zero lifts the RETRY_MS wait, so Ensure opens the new file at once. The cached ids go
    // because they are rows of the old one.
    m_lastAttempt = 0;
    m_ids.clear();
    Ensure();
    m_settingAside = false;
}

void HistoryStore::Close() {
    // Statements are finalized before the connection closes; sqlite3_close_v2 would otherwise keep
    // it alive until the last of them is gone.
    for (auto& [sql, stmt] : m_statements.bySql) {
        sqlite3_finalize(stmt);
    }
    m_statements.bySql.clear();
    // Lets code that was using the old connection see that it is gone, as Open does by comparing
    // the count.
    ++m_statements.connection;
    m_openOutage.clear();
    m_dataVersion = -1;
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

bool HistoryStore::Ensure() {
    if (m_db) {
        return true;
    }
    const TimeMs now = m_now();
    // Spaces out attempts, so that a file that cannot be opened is not tried again on every call.
    // Zero means that no wait applies.
    if (m_lastAttempt != 0 && now - m_lastAttempt < RETRY_MS) {
        return false;
    }
    m_lastAttempt = now;
    return Open();
}

bool HistoryStore::Open() {
    const int code =
        sqlite3_open_v2(Path().c_str(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code != SQLITE_OK) {
        return Fail(code);
    }
    const std::uint64_t opened = m_statements.connection; // counts closes
    sqlite3_busy_timeout(m_db, BUSY_TIMEOUT_MS);
    // WAL: a write is an append, a kill loses nothing written; NORMAL syncs only at
    // checkpoints, which is safe against a crash of the program. A small cache keeps the
    // program's memory what it was without a history.
    if (!Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-2048;") ||
        !Exec(SCHEMA)) {
        // An unchanged count means that Fail left the connection open, as it does for a lock. If
        // the count has moved, m_db is either null or the connection to a newly begun file, which
        // must not be closed here.
        if (m_statements.connection == opened) {
            Close(); // half open is not open: the next try begins again
        }
        return false; // (or a damaged file was set aside and a new one opened)
    }
    // start_ms is the primary key, so opening again within the same session keeps the row already
    // there.
    HistoryStatement session(m_db, m_statements,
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

std::optional<std::int64_t> HistoryStore::FindTarget(const std::string& address,
                                                     const std::string& port) {
    const std::string key = TargetKey(address, port);
    if (const auto it = m_ids.find(key); it != m_ids.end()) {
        return it->second;
    }
    HistoryStatement find(m_db, m_statements,
                          "SELECT id FROM target WHERE address = ?1 AND port = ?2");
    find.Bind(1, address).Bind(2, port);
    // No row and a failed query both give nullopt. Checked lets SQLITE_DONE pass and hands an
    // error to Fail, which may close the connection.
    if (!find.Step()) {
        Checked(find.Code());
        return std::nullopt;
    }
    // Only a found id is cached. An unknown target is looked up again next time, since it may have
    // been added by then.
    m_ids[key] = find.Int(0);
    return find.Int(0);
}

std::optional<std::int64_t> HistoryStore::KnownTarget(const std::string& address,
                                                      const std::string& port) {
    // FindTarget does not open the file itself, so Readable has to come first.
    return Readable() ? FindTarget(address, port) : std::nullopt;
}
