#pragma once

#include "history/HistoryTypes.h"

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// Every check's result in History.sqlite in the program folder (SQLite, WAL): raw results kept
// 35 days, an hourly summary of each target kept two years, the outages, and when the program
// ran. Results gather in memory and go to the file once a second in one transaction, so a
// killed program loses at most the last second. Nothing here ever stops the monitor: a folder
// that cannot be written, a full disk, a file another program holds locked past a short wait,
// or a damaged file make the history unavailable (Problem() says why, once per cause on
// standard error) and it comes back when it can. A damaged file is set aside and begun anew.
class HistoryStore {
public:
    static constexpr const char* FILE_NAME = "History.sqlite";
    static constexpr TimeMs RAW_KEPT_MS = 35 * MS_PER_DAY;
    static constexpr TimeMs SUMMARY_KEPT_MS = 730 * MS_PER_DAY;
    static constexpr int BUSY_TIMEOUT_MS = 20;
    static constexpr TimeMs HEARTBEAT_MS = 30 * MS_PER_SECOND;
    static constexpr TimeMs RETRY_MS = 60 * MS_PER_SECOND;
    // An hour is summarised once checks that began in it have surely ended.
    static constexpr TimeMs SUMMARY_DELAY_MS = 2 * MS_PER_MINUTE;
    static constexpr std::size_t MAX_WAITING = 100000;

    using Clock = std::function<TimeMs()>;
    using Reporter = std::function<void(const std::string& line)>;

    // report gets one line per cause of trouble; by default standard error.
    HistoryStore(std::string programFolder, Clock now, Reporter report = {});
    ~HistoryStore(); // writes what is waiting and notes that the program stopped
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    std::string Path() const;
    // Empty while the history works; otherwise why not, for the user.
    const std::string& Problem() const { return m_problem; }
    // Counts the failed reads and writes (a read while the file is away included): a reader
    // that sees it change while it reads has not got the whole, and says why with
    // LastFailure(); Busy() when that was another program holding the file past the wait.
    std::uint64_t Failures() const { return m_failures; }
    const std::string& LastFailure() const { return m_lastFailure; }
    bool Busy() const { return m_busy; }
    // Once a damaged file was set aside: where it went; empty before.
    const std::string& SetAsideNote() const { return m_setAside; }

    void Record(const std::string& address, const std::string& port, const CheckRecord& record);
    // Writes the waiting results and notes that the program runs; false when it could not.
    bool Flush();
    // The wall clock was set by stepMs: outages still open begin that much later (earlier), so
    // that each keeps its real length; false when the file could not be changed.
    bool ShiftOpenOutages(TimeMs stepMs);
    // One small step of upkeep: old results pruned, finished hours summarised. Larger steps
    // for tests and benchmarks.
    struct Budget {
        int hours = 24;              // hours summarised per step
        TimeMs pruneMs = MS_PER_DAY; // of old raw results per target and step
    };
    void Maintain(Budget budget);
    void Maintain() { Maintain(Budget{}); }

    // What is known of a target; results waiting for the file included.
    std::optional<CheckRecord> LastResult(const std::string& address, const std::string& port);
    // Raw results that began in [fromMs, toMs), in start order; with the last one before
    // fromMs and the first one from toMs on when neighbours is set.
    std::vector<CheckRecord> Results(const std::string& address, const std::string& port,
                                     TimeMs fromMs, TimeMs toMs, bool neighbours = false);
    std::vector<HourSummary> Hours(const std::string& address, const std::string& port,
                                   TimeMs fromMs, TimeMs toMs);
    // Outages that overlap [fromMs, toMs), newest first.
    std::vector<Outage> Outages(const std::string& address, const std::string& port, TimeMs fromMs,
                                TimeMs toMs);
    std::optional<Outage> LastOutage(const std::string& address, const std::string& port);
    std::vector<Session> Sessions(TimeMs fromMs, TimeMs toMs);
    // The incident journal: notes kept with the target's results, written at once; false when
    // the history is unavailable.
    bool AddNote(const std::string& address, const std::string& port, const JournalNote& note);
    // Notes of [fromMs, toMs), oldest first.
    std::vector<JournalNote> Notes(const std::string& address, const std::string& port,
                                   TimeMs fromMs, TimeMs toMs);
    // When the first raw result still kept began; none when none is.
    std::optional<TimeMs> FirstResultMs(const std::string& address, const std::string& port);
    // The time before this is summarised hour by hour (Hours); 0 when nothing is.
    TimeMs SummarisedUntil(const std::string& address, const std::string& port);
    // What was known of [fromMs, toMs) from the raw results, those waiting for the file
    // included; the results (and their neighbours) go to results when it is given.
    std::vector<Span> RawSpans(const std::string& address, const std::string& port, TimeMs fromMs,
                               TimeMs toMs, std::vector<CheckRecord>* results = nullptr);
    // Up and down time of [fromMs, toMs) from the raw results.
    Availability Uptime(const std::string& address, const std::string& port, TimeMs fromMs,
                        TimeMs toMs);

private:
    struct Waiting {
        std::string address;
        std::string port;
        CheckRecord record;
    };

    bool Ensure();
    bool Open();
    void Close();
    bool Fail(int code);
    // True for a step's success; otherwise the failure is taken as Fail takes it.
    bool Checked(int code);
    // Ensure for a reader: a file that is away counts as a failed read.
    bool Readable();
    void SetProblem(const std::string& problem);
    void SetAside();
    bool Exec(const char* sql);
    std::optional<std::int64_t> FindTarget(const std::string& address, const std::string& port);
    // The target's id in an open file; none when the file is away or the target never recorded.
    std::optional<std::int64_t> KnownTarget(const std::string& address, const std::string& port);
    std::optional<std::int64_t> TargetId(const std::string& address, const std::string& port);
    bool WriteResult(std::int64_t target, const CheckRecord& record);
    std::vector<CheckRecord> ResultsOf(std::int64_t target, TimeMs fromMs, TimeMs toMs,
                                       bool neighbours);
    // The spans of [fromMs, toMs) from results in start order (neighbours included), with the
    // runs of the program that held them.
    std::vector<Span> SpansOf(const std::vector<CheckRecord>& results, TimeMs fromMs, TimeMs toMs);
    bool Summarise(std::int64_t target, TimeMs fromHour, int hours, TimeMs limit);
    bool Prune(TimeMs pruneMs);

    std::string m_folder;
    Clock m_now;
    Reporter m_report;
    sqlite3* m_db = nullptr;
    std::string m_problem;
    std::string m_lastFailure;
    std::string m_setAside;
    std::uint64_t m_failures = 0;
    bool m_busy = false;
    std::set<std::string> m_reported;
    TimeMs m_lastAttempt = 0;
    TimeMs m_lastHeartbeat = 0;
    TimeMs m_sessionStart = 0;
    std::int64_t m_pruneCursor = 0;
    bool m_settingAside = false;
    std::deque<Waiting> m_waiting;
    std::unordered_map<std::string, std::int64_t> m_ids; // address NUL port -> target id
    std::unordered_map<std::int64_t, bool> m_openOutage; // target id -> an outage is open
    std::int64_t m_dataVersion = -1;                     // other writers' changes, as last seen
    // Prepared once per connection; a statement in use outlives a close only as a dead handle.
    struct PreparedStatements {
        std::unordered_map<std::string, sqlite3_stmt*> bySql;
        std::uint64_t connection = 0; // counts closes
    };
    PreparedStatements m_statements;
    std::map<std::string, CheckRecord> m_last; // this run's last result per target
};

// Turns a kind stored in the file back into outcome, status and libcurl code, and back.
int PackKind(const CheckRecord& record);
void UnpackKind(int kind, CheckRecord& record);
