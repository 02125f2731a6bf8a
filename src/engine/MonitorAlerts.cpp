// What the operator says about failures (acknowledge, snooze) and what the monitor says about
// them: the notices the alert policy decides, the summary, the tray's mood and tip, and the
// journal of each outage.
#include "alerts/AlertWords.h"
#include "engine/Monitor.h"
#include "monitor/ResultRules.h"
#include "targets/TextServices.h"
#include "targets/TimeText.h"

#include <algorithm>
#include <iostream>
#include <set>

namespace {
std::string KeyOf(const TargetInfo& target) {
    return TargetKey(target.m_address, target.m_port);
}

NoticeChannel ChannelOf(AlertPolicy::Channel channel) {
    return channel == AlertPolicy::Channel::ALERT ? NoticeChannel::ALERT : NoticeChannel::RECOVERY;
}
} // namespace

void Monitor::LoadAlerts() {
    m_alertsSave.stop(); // what waited to be written is read over: the file's word is newer
    if (const AlertBook::LoadReport report = m_alerts.Load(); !report) {
        // Said once where it is seen; what could be read is written back at once.
        m_alertsFileNotice = report.Text();
        std::cerr << "quorvil: " << m_alertsFileNotice << std::endl;
        if (!m_alerts.Save()) {
            std::cerr << "quorvil: " << m_alerts.Path() << " could not be written" << std::endl;
        }
        NoteAlertsFile();
        Say({LoadResString(102),
             m_alertsFileNotice,
             {},
             NoticeUrgency::LASTING,
             NoticeChannel::NEWS});
    }
    // A clock set while the program was not running must not stretch a snooze.
    if (m_alerts.RebaseSnoozes(NowMs())) {
        FlushAlerts();
    }
    m_policy.SetRemindEvery(m_alerts.RemindEveryMs());
    m_policy.SetGatherMs(m_services.gatherAlarmsMs);
    NoteAlertsFile();
}

void Monitor::NoteAlertsFile() {
    m_alertsStamp = StampOf(m_alerts.Path());
    if (!m_alertsStamp || !ReadWholeFile(m_alerts.Path(), m_alertsBytes)) {
        m_alertsBytes.clear();
    }
}

// Alerts.json changed by another hand while the program runs (an acknowledgement taken back
// in an editor, say): read again, and what it now says is what counts, rather than written
// over without a word.
void Monitor::WatchAlertsFile() {
    if (m_alerts.Path().empty()) {
        return;
    }
    const std::optional<FileStamp> stamp = StampOf(m_alerts.Path());
    if (stamp == m_alertsStamp) {
        return;
    }
    // Only what it says counts: a file touched, or its time seen through a clock that was set,
    // is the same file.
    std::string bytes;
    if (stamp && ReadWholeFile(m_alerts.Path(), bytes) && bytes == m_alertsBytes) {
        m_alertsStamp = stamp;
        return;
    }
    const std::string before = m_alertsFileNotice;
    LoadAlerts();
    if (m_alertsFileNotice == before) {
        Say({LoadResString(102),
             std::string(AlertBook::FILE_NAME) + " was changed outside Quorvil: read again",
             {},
             NoticeUrgency::NORMAL,
             NoticeChannel::NEWS});
    }
    ShowAlertOutcome(m_policy.OnQuietChanged(SteadyMs()));
    emit AlertOptionsChanged();
    emit TargetsChanged();
    emit DisplaysChanged();
}

void Monitor::CarryFailures() {
    for (const TargetInfo& target : m_targets) {
        const std::string key = KeyOf(target);
        if (const auto since = m_alerts.FailingSince(key)) {
            m_policy.Carry(key,
                           {target.m_address, target.m_port, target.m_note,
                            m_alerts.FailureReason(key)},
                           SteadyMs(), WhenText(*since));
        }
    }
}

// Changes of the alert state are written together, a moment after the first; counts that
// change at every check are written with them, and at the end.
void Monitor::SaveAlerts() {
    if (!m_alertsSave.isActive()) {
        m_alertsSave.start();
    }
}

void Monitor::FlushAlerts() {
    m_alertsSave.stop();
    if (!(m_stopped ? m_alerts.Save() : m_alerts.SaveIfMeaningChanged())) {
        std::cerr << "quorvil: " << m_alerts.Path() << " could not be written" << std::endl;
    }
    NoteAlertsFile();
}

void Monitor::ForgetGoneTargets() {
    // The book and the policy's set hold few targets and the list may hold 100,000: look for
    // theirs in it.
    std::set<std::string> held = m_alerts.Keys();
    const std::vector<std::string> loud = m_policy.Loud();
    held.insert(loud.begin(), loud.end());
    if (held.empty()) {
        return;
    }
    std::set<std::string> kept;
    for (const TargetInfo& target : m_targets) {
        if (std::string key = KeyOf(target); held.contains(key)) {
            kept.insert(std::move(key));
        }
    }
    if (kept.size() < held.size()) {
        m_alerts.KeepOnly(kept);
        SaveAlerts();
        for (const std::string& key : held) {
            if (!kept.contains(key)) {
                ShowAlertOutcome(m_policy.Forget(key, SteadyMs()));
                m_holds.Forget(key);
            }
        }
    }
}

std::string Monitor::WhenText(TimeMs ms) const {
    return ClockOrDateTime(m_view.dateFormat, ms, NowMs());
}

bool Monitor::IsLoudFailure(const TargetInfo& target) const {
    // Most targets answer: their key is not even made.
    const bool failing = IsFailing(target);
    if (!failing && !m_policy.AnyFlapping()) {
        return false;
    }
    const std::string key = KeyOf(target);
    return (failing || m_policy.IsFlapping(key)) && !m_alerts.IsQuiet(key, NowMs());
}

std::vector<const TargetInfo*> Monitor::LoudFailures() const {
    std::vector<const TargetInfo*> failing;
    for (const TargetInfo& target : m_targets) {
        if (IsLoudFailure(target)) {
            failing.push_back(&target);
        }
    }
    return failing;
}

bool Monitor::AnyUnacknowledgedFailure(const std::vector<int>& rows) const {
    return std::any_of(rows.begin(), rows.end(), [this](int row) {
        const auto at = static_cast<std::size_t>(row);
        return row >= 0 && at < m_targets.size() && IsFailing(m_targets[at]) &&
               !m_alerts.AcknowledgementOf(KeyOf(m_targets[at]));
    });
}

std::string Monitor::UnreadText(const TargetInfo& target) const {
    const auto why = m_expectations.HeldReason(ExpectationsKey(target.m_address, target.m_port));
    return "not checked: " + why.value_or(std::string(ExpectationsFile::FILE_NAME) +
                                          " could not be read");
}

RowQuiet Monitor::QuietOf(const TargetInfo& target) const {
    RowQuiet quiet;
    const std::string key = KeyOf(target);
    quiet.acknowledged = m_alerts.AcknowledgementOf(key) != nullptr;
    quiet.snoozedUntilMs = m_alerts.SnoozedUntil(key, NowMs());
    if (quiet.snoozedUntilMs) {
        quiet.snoozedUntil = WhenText(*quiet.snoozedUntilMs);
    }
    quiet.flapping = m_policy.IsFlapping(key);
    quiet.warning = m_warnings.TextOf(key);
    if (IsFailing(target)) {
        quiet.failure = m_alerts.FailureReason(key);
    }
    if (target.Unread()) {
        quiet.warning = UnreadText(target);
    }
    return quiet;
}

std::string Monitor::CalmSummary() const {
    std::string summary =
        MakeStatusSummary(m_targets, [this](const TargetInfo& t) { return IsLoudFailure(t); });
    // A calm that hides known failures would mislead: those quieted are counted.
    int acknowledged = 0;
    int snoozed = 0;
    int flapping = 0;
    int warnings = 0;
    const TimeMs now = NowMs();
    const bool anyWarning = m_warnings.Any();
    const bool anyFlapping = m_policy.AnyFlapping();
    for (const TargetInfo& target : m_targets) {
        const bool failing = IsFailing(target);
        if (target.Unread()) {
            ++warnings; // a check not made is said, as a warning is
            continue;
        }
        const bool warnable = anyWarning && !failing && target.GetStatusImage() == IMAGE_OK;
        if (!failing && !warnable && !anyFlapping) {
            continue; // most targets: nothing to count, no key to make
        }
        const std::string key = KeyOf(target);
        if (warnable && !m_warnings.TextOf(key).empty()) {
            ++warnings;
        }
        if (anyFlapping && m_policy.IsFlapping(key) && !m_alerts.IsQuiet(key, now)) {
            ++flapping;
        }
        if (!failing) {
            continue;
        }
        if (m_alerts.AcknowledgementOf(key)) {
            ++acknowledged;
        } else if (m_alerts.SnoozedUntil(key, now)) {
            ++snoozed;
        }
    }
    std::string quiet;
    const auto add = [&quiet](int count, const char* word) {
        if (count > 0) {
            quiet += (quiet.empty() ? "" : ", ") + std::to_string(count) + " " + word;
        }
    };
    add(flapping, "flapping");
    add(acknowledged, "acknowledged");
    add(snoozed, "snoozed");
    add(warnings, warnings == 1 ? "warning" : "warnings");
    return quiet.empty() ? summary : summary + " - " + quiet;
}

std::string Monitor::StatusText() const {
    std::string text = CalmSummary();
    for (const std::string& more :
         {PauseStateText(), MailFailingText(), m_alertsFileNotice, m_lateText}) {
        if (!more.empty()) {
            text += " - " + more;
        }
    }
    return text;
}

std::string Monitor::TipText() const {
    std::string tip = CalmSummary();
    if (const std::string pause = PauseStateText(); !pause.empty()) {
        tip.append("\n").append(pause);
    }
    if (m_mailFailing) {
        tip.append("\n").append(MailFailingText());
    }
    if (const auto until = m_alerts.AllSnoozedUntil(NowMs())) {
        tip.append("\nAll snoozed until ").append(WhenText(*until));
    }
    return tip;
}

Monitor::Mood Monitor::CurrentMood() const {
    if (!LoudFailures().empty()) {
        return Mood::ALERT;
    }
    return PauseStateText().empty() ? Mood::NORMAL : Mood::PAUSED;
}

void Monitor::ShowAlertOutcome(const AlertPolicy::Outcome& outcome) {
    for (const AlertPolicy::Notice& notice : outcome.notices) {
        const NoticeChannel channel = ChannelOf(notice.channel);
        if (notice.close) {
            emit NoticeClosed(channel);
            continue;
        }
        std::vector<NoticeAction> actions;
        if (notice.channel == AlertPolicy::Channel::ALERT) {
            // The buttons act on what the notification names, or say how many they act on.
            const std::string count = std::to_string(notice.keys.size());
            actions = {{NOTICE_ACKNOWLEDGE,
                        notice.namesAll ? "Acknowledge" : "Acknowledge all (" + count + ")"},
                       {NOTICE_SNOOZE,
                        notice.namesAll ? "Snooze 1 hour" : "Snooze all (" + count + ") 1 hour"}};
        }
        actions.push_back({NOTICE_HISTORY, "History"});
        Say({notice.title, notice.text, std::move(actions),
             notice.critical ? NoticeUrgency::CRITICAL : NoticeUrgency::NORMAL, channel});
    }
}

std::vector<int> Monitor::RowsOfKeys(const std::vector<std::string>& keys) const {
    const std::set<std::string> wanted(keys.begin(), keys.end());
    std::vector<int> rows;
    for (std::size_t i = 0; i < m_targets.size(); ++i) {
        if (wanted.contains(KeyOf(m_targets[i]))) {
            rows.push_back(static_cast<int>(i));
        }
    }
    return rows;
}

void Monitor::OnNotificationAction(NoticeChannel channel, const std::string& action) {
    if (channel == NoticeChannel::MAIL) {
        if (action == NOTICE_MAIL_SETTINGS) {
            emit MailSettingsAsked();
        }
        return;
    }
    if (channel != NoticeChannel::ALERT && channel != NoticeChannel::RECOVERY) {
        return;
    }
    const AlertPolicy::Channel named = channel == NoticeChannel::ALERT
                                           ? AlertPolicy::Channel::ALERT
                                           : AlertPolicy::Channel::RECOVERY;
    const std::vector<int> rows = RowsOfKeys(m_policy.Named(named));
    if (action == NOTICE_ACKNOWLEDGE) {
        AcknowledgeRows(rows, {});
    } else if (action == NOTICE_SNOOZE) {
        SnoozeRows(rows, NowMs() + MS_PER_HOUR);
    } else if (action == NOTICE_HISTORY && !rows.empty()) {
        emit HistoryAsked(rows.front());
    }
}

// After acknowledging or snoozing: kept, and shown in the rows, the summary and the
// notification naming what is loud.
void Monitor::ShowAlertChange() {
    FlushAlerts(); // what the operator said is kept at once
    emit TargetsChanged();
    emit DisplaysChanged();
    ShowAlertOutcome(m_policy.OnQuietChanged(SteadyMs()));
}

int Monitor::AcknowledgeRows(const std::vector<int>& rows, const std::string& comment) {
    std::vector<const TargetInfo*> targets;
    for (int row : rows) {
        if (row >= 0 && static_cast<std::size_t>(row) < m_targets.size()) {
            targets.push_back(&m_targets[static_cast<std::size_t>(row)]);
        }
    }
    return AcknowledgeTargets(targets, comment);
}

int Monitor::AcknowledgeHeld(const HeldRows& held, const std::string& comment) {
    // The rows may have moved, or gone, since they were held; the list holds those left.
    std::vector<const TargetInfo*> targets;
    for (const auto& [row, weak] : held) {
        if (const auto target = weak.lock()) {
            targets.push_back(target.get());
        }
    }
    return AcknowledgeTargets(targets, comment);
}

int Monitor::AcknowledgeAll() {
    std::vector<int> rows;
    for (std::size_t i = 0; i < m_targets.size(); ++i) {
        if (IsLoudFailure(m_targets[i])) {
            rows.push_back(static_cast<int>(i));
        }
    }
    return AcknowledgeRows(rows, {});
}

int Monitor::AcknowledgeTargets(const std::vector<const TargetInfo*>& targets,
                                const std::string& comment) {
    int acknowledged = 0;
    for (const TargetInfo* each : targets) {
        const TargetInfo& target = *each;
        // An acknowledgement keeps its first time and comment.
        if (IsFailing(target) && !m_alerts.AcknowledgementOf(KeyOf(target)) &&
            m_alerts.Acknowledge(KeyOf(target), NowMs(), comment)) {
            ++acknowledged;
            NoteInJournal(target, comment.empty() ? "acknowledged" : "acknowledged: " + comment);
        }
    }
    ShowAlertChange();
    return acknowledged;
}

void Monitor::SnoozeRows(const std::vector<int>& rows, TimeMs untilMs) {
    SnoozeHeld(HoldRows(rows), untilMs);
}

void Monitor::SnoozeHeld(const HeldRows& held, TimeMs untilMs) {
    // The rows may have moved, or gone, since they were held (a dialog was open).
    const std::string note = "snoozed until " + WhenText(untilMs);
    for (const auto& [row, weak] : held) {
        if (const auto target = weak.lock()) {
            m_alerts.Snooze(KeyOf(*target), untilMs, untilMs - NowMs());
            NoteInJournal(*target, note);
        }
    }
    ShowAlertChange();
}

void Monitor::SnoozeEverything(TimeMs untilMs) {
    m_alerts.SnoozeAll(untilMs, untilMs - NowMs());
    const std::string note = "all snoozed until " + WhenText(untilMs);
    for (const TargetInfo& target : m_targets) {
        if (IsFailing(target)) {
            NoteInJournal(target, note);
        }
    }
    ShowAlertChange();
}

void Monitor::EndSnoozeRows(const std::vector<int>& rows) {
    const TimeMs now = NowMs();
    const auto all = m_alerts.AllSnoozedUntil(now);
    for (int row : rows) {
        if (row >= 0 && static_cast<std::size_t>(row) < m_targets.size()) {
            const TargetInfo& target = m_targets[static_cast<std::size_t>(row)];
            if (m_alerts.EndSnooze(KeyOf(target))) {
                // What still holds it is said with it: the journal tells no end that was not.
                NoteInJournal(target,
                              all ? "own snooze ended; all still snoozed until " + WhenText(*all)
                                  : std::string("snooze ended"));
            }
        }
    }
    ShowAlertChange();
}

void Monitor::EndEverySnooze() {
    // Journalled as the snoozes began: a target's own, and everything's for those failing.
    const TimeMs now = NowMs();
    const bool everything = m_alerts.AllSnoozedUntil(now).has_value();
    for (const TargetInfo& target : m_targets) {
        const bool held = m_alerts.SnoozedUntil(KeyOf(target), now).has_value();
        if (m_alerts.EndSnooze(KeyOf(target)) ? held : everything && IsFailing(target)) {
            NoteInJournal(target, "snooze ended");
        }
    }
    m_alerts.EndAllSnoozes();
    ShowAlertChange();
}

void Monitor::EndPassedSnoozes() {
    const AlertBook::EndedSnoozes ended = m_alerts.DropEndedSnoozes(NowMs());
    if (!ended.Any()) {
        return;
    }
    // A snooze that ran out is part of the story of the outage it covered.
    for (const std::string& key : ended.keys) {
        NoteInJournalOf(key, "snooze ran out");
    }
    if (ended.everything) {
        for (const TargetInfo& target : m_targets) {
            if (IsFailing(target)) {
                NoteInJournal(target, "snooze of all ran out");
            }
        }
    }
    ShowAlertChange();
}

void Monitor::SetRecoveryMail(bool on) {
    m_alerts.SetRecoveryMail(on);
    FlushAlerts();
}

void Monitor::SetRemindEvery(TimeMs everyMs) {
    m_alerts.SetRemindEveryMs(everyMs);
    m_policy.SetRemindEvery(everyMs);
    FlushAlerts();
}
