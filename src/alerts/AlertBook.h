#pragma once

#include "history/HistoryTypes.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// What the operator has said about failures, and what that makes of each check: a target
// acknowledged gets no notification and no mail until it answers again; a snoozed one (or
// everything, while all is snoozed) none until the snooze ends. Kept with the option of a
// recovery mail in Alerts.json in the program folder, so that it lasts over a restart;
// Settings.txt knows nothing of it.
class AlertBook {
public:
    static constexpr const char* FILE_NAME = "Alerts.json";

    struct Acknowledgement {
        TimeMs atMs = 0;
        std::string comment;
    };

    // What one finished check means for the operator.
    struct Verdict {
        bool quiet = false;       // a failure that is acknowledged or snoozed
        bool recovered = false;   // the first answer after failures
        TimeMs outageStartMs = 0; // when recovered: when the failures began
        bool acknowledgeEnded = false;
        bool mailed = false; // when recovered: a failure mail went out meanwhile
    };

    // An empty folder keeps everything in memory.
    explicit AlertBook(std::string folder);

    // False when the file exists and cannot be read as ours; the book is then empty.
    bool Load();
    bool Save() const;
    const std::string& Path() const { return m_path; }

    bool RecoveryMail() const { return m_recoveryMail; }
    void SetRecoveryMail(bool on) { m_recoveryMail = on; }

    // Keys are TargetKey(address, port).
    const Acknowledgement* AcknowledgementOf(const std::string& key) const;
    // The end of the snooze that holds the target now (its own or everything's, the later);
    // none when nothing does.
    std::optional<TimeMs> SnoozedUntil(const std::string& key, TimeMs nowMs) const;
    std::optional<TimeMs> AllSnoozedUntil(TimeMs nowMs) const;
    bool IsQuiet(const std::string& key, TimeMs nowMs) const;
    // When the target's failures began; none while it is not failing.
    std::optional<TimeMs> FailingSince(const std::string& key) const;
    // Why its last check failed ("refused"); empty while it is not failing.
    std::string FailureReason(const std::string& key) const;

    // Only a failing target can be acknowledged; false when it is not failing.
    bool Acknowledge(const std::string& key, TimeMs nowMs, std::string comment);
    // lengthMs: how long the snooze was set for, so that a clock set later cannot stretch it.
    void Snooze(const std::string& key, TimeMs untilMs, TimeMs lengthMs = 0);
    void SnoozeAll(TimeMs untilMs, TimeMs lengthMs = 0);
    // Ends the target's own snooze; false when it had none.
    bool EndSnooze(const std::string& key);
    // Ends every snooze, everything's included.
    void EndAllSnoozes();
    // Drops the snoozes that have ended; true when there were any.
    bool DropEndedSnoozes(TimeMs nowMs);
    // The wall clock was set by stepMs: every time kept here moves with it, so that what was
    // measured keeps its length.
    void ShiftWall(TimeMs stepMs);
    // Snoozes that end further ahead than they were set for (a clock set while Quorvil was not
    // running) end that long from now instead; true when any did.
    bool RebaseSnoozes(TimeMs nowMs);

    // reason: why a failed check failed, in the history's words.
    Verdict OnResult(const std::string& key, bool failed, TimeMs checkStartMs, TimeMs nowMs,
                     const std::string& reason = {});
    // A failure mail about the target went out.
    void MarkMailed(const std::string& key);
    // The targets the book holds anything of: few, whatever the size of the list.
    std::set<std::string> Keys() const;
    // Targets no longer watched leave no trace: everything of keys not among these goes.
    void KeepOnly(const std::set<std::string>& keys);

private:
    std::string m_path;
    mutable std::string m_saved; // the file's text as last read or written
    bool m_recoveryMail = false;
    std::map<std::string, Acknowledgement> m_acknowledged;
    std::map<std::string, TimeMs> m_snoozed;
    std::optional<TimeMs> m_allSnoozed;
    std::map<std::string, TimeMs> m_snoozeLengths; // where known
    TimeMs m_allSnoozeLength = 0;
    struct Failing {
        TimeMs sinceMs = 0;
        std::string reason;
        bool mailed = false;
    };
    std::map<std::string, Failing> m_failing;
};
