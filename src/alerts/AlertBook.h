#pragma once

#include "history/HistoryTypes.h"

#include <QJsonObject>

#include <algorithm>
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
        bool began = false;       // the first failure of an outage
        bool recovered = false;   // the first answer after failures
        TimeMs outageStartMs = 0; // when recovered: when the failures began
        bool acknowledgeEnded = false;
        bool mailed = false; // when recovered: a failure mail went out meanwhile
    };

    // An empty folder keeps everything in memory.
    explicit AlertBook(std::string folder);

    // What reading the file found. A file that could not be read whole (not JSON, cut short,
    // an entry of the wrong form) is set aside under another name and every entry that could
    // be read is kept.
    struct LoadReport {
        bool damaged = false;
        std::string keptAs;   // the name it was set aside under; empty when it could not be
        std::string restored; // "1 acknowledgement, 2 snoozes"; empty when nothing was
        int dropped = 0;
        // "Alerts.json could not be read: kept as Alerts.unreadable-20261216-140200.json;
        // 1 acknowledgement restored, 1 dropped"
        std::string Text() const;
        explicit operator bool() const { return !damaged; }
    };
    LoadReport Load();
    // Reads the file as Load does but changes nothing, a damaged one left where it is: for
    // those that only look (the export for Prometheus), never to be saved.
    LoadReport Peek();
    bool Save() const;
    // The same, only when more than the counts of failures changed since the last write.
    bool SaveIfMeaningChanged() const;
    const std::string& Path() const { return m_path; }

    bool RecoveryMail() const { return m_recoveryMail; }
    void SetRecoveryMail(bool on) { m_recoveryMail = on; }
    // Alert mails due close together go out as one.
    bool GatherMail() const { return m_gatherMail; }
    void SetGatherMail(bool on) { m_gatherMail = on; }
    // How often failures still open are recalled; 0: never.
    static constexpr TimeMs DEFAULT_REMIND_MS = MS_PER_HOUR;
    TimeMs RemindEveryMs() const { return m_remindMs; }
    void SetRemindEveryMs(TimeMs ms) { m_remindMs = std::max<TimeMs>(ms, 0); }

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
    // Its failures in a row; 0 while it is not failing.
    int FailuresInRow(const std::string& key) const;
    // When it last answered, in this run; none when it has not.
    std::optional<TimeMs> LastAnswer(const std::string& key) const;

    // Only a failing target can be acknowledged; false when it is not failing.
    bool Acknowledge(const std::string& key, TimeMs nowMs, std::string comment);
    // lengthMs: how long the snooze was set for, so that a clock set later cannot stretch it.
    void Snooze(const std::string& key, TimeMs untilMs, TimeMs lengthMs = 0);
    void SnoozeAll(TimeMs untilMs, TimeMs lengthMs = 0);
    // Ends the target's own snooze; false when it had none.
    bool EndSnooze(const std::string& key);
    // Ends every snooze, everything's included.
    void EndAllSnoozes();
    // Drops the snoozes that have ended: which targets' own ones did, and whether everything's
    // did.
    struct EndedSnoozes {
        std::vector<std::string> keys;
        bool everything = false;
        bool Any() const { return everything || !keys.empty(); }
    };
    EndedSnoozes DropEndedSnoozes(TimeMs nowMs);
    // Everything is snoozed (until then), targets added later included.
    bool EverythingSnoozed(TimeMs nowMs) const { return AllSnoozedUntil(nowMs).has_value(); }
    // The wall clock was set by stepMs: every time kept here moves with it, so that what was
    // measured keeps its length.
    void ShiftWall(TimeMs stepMs);
    // Snoozes that end further ahead than they were set for (a clock set while Quorvil was not
    // running) end that long from now instead; true when any did.
    bool RebaseSnoozes(TimeMs nowMs);

    // reason: why a failed check failed, in the history's words. An answer ends the target's
    // acknowledgement, unless keepAcknowledgement (a flapping target's: it was given for the
    // flapping, which one answer does not end).
    Verdict OnResult(const std::string& key, bool failed, TimeMs checkStartMs, TimeMs nowMs,
                     const std::string& reason = {}, bool keepAcknowledgement = false);
    // Ends the target's acknowledgement; false when it had none.
    bool EndAcknowledgement(const std::string& key) { return m_acknowledged.erase(key) > 0; }
    // A failure mail about the target went out.
    void MarkMailed(const std::string& key);
    // The targets the book holds anything of: few, whatever the size of the list.
    std::set<std::string> Keys() const;
    // Targets no longer watched leave no trace: everything of keys not among these goes.
    void KeepOnly(const std::set<std::string>& keys);

private:
    // Reading the file's text: whole, or what can be read of it; the report's counts.
    void Read(const std::string& bytes, LoadReport& report);
    bool ReadEntry(const std::string& list, const QJsonObject& entry);
    bool ReadTop(const QJsonObject& root);

    std::string m_path;
    bool Write(bool always) const;

    mutable std::string m_saved;        // the file's text as last read or written
    mutable std::string m_savedMeaning; // the same without the counts, as last written
    bool m_recoveryMail = false;
    TimeMs m_remindMs = DEFAULT_REMIND_MS;
    std::map<std::string, Acknowledgement> m_acknowledged;
    std::map<std::string, TimeMs> m_snoozed;
    std::optional<TimeMs> m_allSnoozed;
    std::map<std::string, TimeMs> m_snoozeLengths; // where known
    TimeMs m_allSnoozeLength = 0;
    struct Failing {
        TimeMs sinceMs = 0;
        std::string reason;
        bool mailed = false;
        int failures = 1; // in a row
    };
    std::map<std::string, Failing> m_failing;
    std::map<std::string, TimeMs> m_lastAnswer; // this run's
    bool m_gatherMail = false;
};
