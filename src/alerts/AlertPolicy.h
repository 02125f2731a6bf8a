#pragma once

// What is said about failures, and when: decided on change, recalled on a schedule, never per
// check. Fed with events (a check's result, a change in what is acknowledged or snoozed, time
// passing), it decides the notifications and which mails may go out; it shows nothing itself.
//
// - A notification comes when the set of loud targets (failing or flapping, neither
//   acknowledged nor snoozed) gains one; the newest come first, marked "new", then the rest,
//   at most five lines, then "and N more". A failed check of a target already in the set says
//   nothing. Targets that join within GATHER_MS of the last alarm are said together when that
//   while is over.
// - The set still loud is recalled by one reminder every remindMs (an hour by default).
// - When a target answers again, a word of its own says so; the notification naming the set
//   is updated to what is still loud, or taken away when nothing is.
// - Flapping: a target whose results changed FLAP_START_CHANGES times within its last
//   FLAP_WINDOW checks is flapping; one notification (and one mail, where it mails) says so,
//   and nothing more is said or mailed of it until FLAP_END_SAME results in a row are alike.
//   Its row, the set and --status then call it "flapping".

#include "alerts/AlertWords.h"
#include "history/HistoryTypes.h"

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class AlertPolicy {
public:
    static constexpr int FLAP_WINDOW = 6;        // changes looked at, among the last checks
    static constexpr int FLAP_START_CHANGES = 3; // as many changes as this: flapping
    static constexpr int FLAP_END_SAME = 5;      // as many alike in a row: no longer flapping
    static constexpr int FLAP_REPORT_CHECKS = 10;
    static constexpr TimeMs DEFAULT_REMIND_MS = MS_PER_HOUR;
    // An alarm comes at once; those that follow it closer than this are gathered into one,
    // so that a burst of failures (a router restarting) is one notification more, not many.
    static constexpr TimeMs GATHER_MS = 10 * MS_PER_SECOND;

    enum class Channel { ALERT, RECOVERY };
    struct Notice {
        Channel channel = Channel::ALERT;
        bool close = false; // take the channel's notification off the screen
        std::string title;
        std::string text;
        bool critical = false;
        // The targets its buttons act on: those it names, or every one of the set when it
        // names only some ("Acknowledge all (10)").
        std::vector<std::string> keys;
        bool namesAll = true;
    };
    // What one event makes happen.
    struct Outcome {
        std::vector<Notice> notices;
        bool quietMail = false; // no failure or recovery mail for this check (flapping)
        // One mail to say the target is flapping: its words ("answered 5 of its last 10
        // checks"); none when no such mail is due.
        std::optional<std::string> flappingMail;
    };

    // quiet tells whether a target is acknowledged or snoozed now.
    explicit AlertPolicy(std::function<bool(const std::string& key)> quiet);

    // At start: a failure the last run knew of, since sinceText ("14:02"). Its first check
    // here says it again, as still failing rather than new, or says that it answers again.
    void Carry(const std::string& key, const NamedFailure& target, TimeMs nowMs,
               std::string sinceText);
    // A check's result; recoveredAfterMs, when it answers after an outage, is its length.
    Outcome OnResult(const std::string& key, const NamedFailure& target, bool failed, TimeMs nowMs,
                     std::optional<TimeMs> recoveredAfterMs = {});
    // Something was acknowledged, snoozed, or a snooze ended: the set may have changed.
    Outcome OnQuietChanged(TimeMs nowMs);
    // Time passes: the reminder, when due.
    Outcome OnTick(TimeMs nowMs);
    // A target deleted or changed: nothing of it is said any more.
    Outcome Forget(const std::string& key, TimeMs nowMs);

    void SetRemindEvery(TimeMs ms) { m_remindMs = ms; } // 0: never
    void SetGatherMs(TimeMs ms) { m_gatherMs = ms; }
    TimeMs RemindEvery() const { return m_remindMs; }

    bool IsFlapping(const std::string& key) const;
    // Whether any target flaps: when none does, no target needs to be looked up for it.
    bool AnyFlapping() const { return m_flappingCount > 0; }
    // "answered 5 of its last 10 checks"
    std::string FlappingWords(const std::string& key) const;
    // The loud targets, newest first.
    std::vector<std::string> Loud() const;
    // The targets the notification on screen of a channel names, for its buttons.
    const std::vector<std::string>& Named(Channel channel) const;

private:
    struct State {
        NamedFailure target;
        std::deque<bool> results; // failed, newest last; as many as the window and reports need
        bool failing = false;
        bool flapping = false;
        TimeMs loudSinceMs = 0; // when it joined the set, for its place in the list
        std::string stillSince; // carried over from the last run, until said again
    };
    Notice SetNotice(const std::vector<std::string>& fresh, bool reminder) const;
    Outcome SayTheSet(TimeMs nowMs, const std::vector<std::string>& fresh, bool reminder);
    bool IsLoud(const State& state, const std::string& key) const;

    std::function<bool(const std::string&)> m_quiet;
    std::map<std::string, State> m_states;
    int m_flappingCount = 0;
    std::vector<std::string> m_shown;    // the set as the alert notification on screen names it
    std::vector<std::string> m_gathered; // joined since the last alarm, said at the next
    std::vector<std::string> m_named[2];
    std::optional<TimeMs> m_lastAlarmMs; // none before the first
    TimeMs m_remindMs = DEFAULT_REMIND_MS;
    TimeMs m_gatherMs = GATHER_MS;
};
