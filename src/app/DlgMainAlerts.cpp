// What the operator says about failures (acknowledge, snooze) and what the window says about
// them: the notifications the alert policy decides, the tray's picture and tip, the status
// summary, and the journal of each outage.
#include "alerts/AlertWords.h"
#include "app/AccessKeys.h"
#include "app/Commands.h"
#include "app/DlgMain.h"
#include "history/HistoryText.h"
#include "listview/TargetListCtrl.h"
#include "monitor/ResultRules.h"
#include "targets/TextServices.h"
#include "targets/TimeText.h"

#include <QAction>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>

#include <iostream>
#include <set>

namespace {
const QString ACTION_ACKNOWLEDGE = QStringLiteral("acknowledge");
const QString ACTION_SNOOZE = QStringLiteral("snooze-1h");
const QString ACTION_HISTORY = QStringLiteral("history");

std::string KeyOf(const TargetInfo& target) {
    return TargetKey(target.m_address, target.m_port);
}

TrayIcon::Channel ChannelOf(AlertPolicy::Channel channel) {
    return channel == AlertPolicy::Channel::ALERT ? TrayIcon::Channel::ALERT
                                                  : TrayIcon::Channel::RECOVERY;
}

// The targets a dialog acts on, in words: one line each, at most five, then "and N more".
QString Whom(const std::vector<const TargetInfo*>& targets) {
    std::vector<NamedFailure> named;
    for (const TargetInfo* target : targets) {
        named.push_back({target->m_address, target->m_port, target->m_note, {}});
    }
    return QString::fromStdString(FailureLines(named));
}
} // namespace

void DlgMain::LoadAlerts() {
    if (const AlertBook::LoadReport report = m_alerts.Load(); !report) {
        // Said once where it is seen; what could be read is written back at once.
        m_alertsFileNotice = report.Text();
        std::cerr << "quorvil: " << m_alertsFileNotice << std::endl;
        SaveAlerts();
        m_trayIcon.ShowBalloon(LoadResString(102), m_alertsFileNotice, {},
                               TrayIcon::Urgency::LASTING, TrayIcon::Channel::NEWS);
    }
    // A clock set while the program was not running must not stretch a snooze.
    if (m_alerts.RebaseSnoozes(NowMs())) {
        SaveAlerts();
    }
    m_policy.SetRemindEvery(m_alerts.RemindEveryMs());
    // The menus were made before the file was read: their checks follow it now.
    for (const auto& [id, on] : {std::pair{ID_RECOVERY_MAIL, m_alerts.RecoveryMail()},
                                 std::pair{ID_GATHER_MAIL, m_alerts.GatherMail()}}) {
        if (QAction* action = Action(id)) {
            action->setChecked(on);
        }
    }
    UpdateRemindChecks();
    m_policy.SetGatherMs(m_services.gatherAlarmsMs);
    m_listCtrl->SetQuietSource([this](const TargetInfo& target) {
        RowQuiet quiet;
        const std::string key = KeyOf(target);
        quiet.acknowledged = m_alerts.AcknowledgementOf(key) != nullptr;
        quiet.snoozedUntilMs = m_alerts.SnoozedUntil(key, NowMs());
        if (quiet.snoozedUntilMs) {
            quiet.snoozedUntil = WhenText(*quiet.snoozedUntilMs);
        }
        quiet.flapping = m_policy.IsFlapping(key);
        quiet.warning = m_warnings.TextOf(key);
        return quiet;
    });
    m_trayIcon.SetActionHandler([this](TrayIcon::Channel channel, const QString& key) {
        OnNotificationAction(channel, key);
    });
    m_trayIcon.SetAppName(LoadResString(102));
    if (!m_alertsFileNotice.empty()) {
        ShowStatusSummary(); // else empty until the first result
    }
}

void DlgMain::ForgetGoneTargets() {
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

void DlgMain::SaveAlerts() {
    if (!m_alerts.Save()) {
        std::cerr << "quorvil: " << m_alerts.Path() << " could not be written" << std::endl;
    }
}

std::string DlgMain::WhenText(TimeMs ms) const {
    return ClockOrDateTime(m_dateFormat, ms, NowMs());
}

bool DlgMain::IsLoudFailure(const TargetInfo& target) const {
    const std::string key = KeyOf(target);
    return (IsFailing(target) || m_policy.IsFlapping(key)) && !m_alerts.IsQuiet(key, NowMs());
}

std::vector<const TargetInfo*> DlgMain::LoudFailures() const {
    std::vector<const TargetInfo*> failing;
    for (const TargetInfo& target : m_targets) {
        if (IsLoudFailure(target)) {
            failing.push_back(&target);
        }
    }
    return failing;
}

std::string DlgMain::CalmSummary() const {
    std::string summary =
        MakeStatusSummary(m_targets, [this](const TargetInfo& t) { return IsLoudFailure(t); });
    // A calm that hides known failures would mislead: those quieted are counted.
    int acknowledged = 0;
    int snoozed = 0;
    int flapping = 0;
    int warnings = 0;
    const TimeMs now = NowMs();
    for (const TargetInfo& target : m_targets) {
        const std::string key = KeyOf(target);
        if (!IsFailing(target) && target.GetStatusImage() == IMAGE_OK &&
            !m_warnings.TextOf(key).empty()) {
            ++warnings;
        }
        if (m_policy.IsFlapping(key) && !m_alerts.IsQuiet(key, now)) {
            ++flapping;
        }
        if (!IsFailing(target)) {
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

void DlgMain::ShowStatusSummary() {
    std::string text = CalmSummary();
    for (const std::string& more : {PauseStateText(), MailFailingText(), m_alertsFileNotice}) {
        if (!more.empty()) {
            text += " - " + more;
        }
    }
    m_statusText->setText(QString::fromStdString(text));
}

void DlgMain::UpdateAlertDisplays() {
    ShowStatusSummary();
    const std::string pause = PauseStateText();
    m_trayIcon.SetIcon(!LoudFailures().empty() ? m_hAlertIcon
                       : pause.empty()         ? m_hNormalIcon
                                               : m_hPausedIcon);
    std::string tip = LoadResString(102) + "\n" + CalmSummary();
    if (!pause.empty()) {
        tip.append("\n").append(pause);
    }
    if (m_mailFailing) {
        tip.append("\n").append(MailFailingText());
    }
    if (const auto until = m_alerts.AllSnoozedUntil(NowMs())) {
        tip.append("\nAll snoozed until ").append(WhenText(*until));
    }
    m_trayIcon.SetTip(tip);
    m_trayIcon.ModifyIcon();
    UpdateButtons();
}

void DlgMain::ShowAlertOutcome(const AlertPolicy::Outcome& outcome) {
    for (const AlertPolicy::Notice& notice : outcome.notices) {
        const TrayIcon::Channel channel = ChannelOf(notice.channel);
        if (notice.close) {
            m_trayIcon.CloseBalloon(channel);
            continue;
        }
        QList<TrayIcon::NotificationAction> actions;
        if (notice.channel == AlertPolicy::Channel::ALERT) {
            // The buttons act on what the notification names, or say how many they act on.
            const QString count = QString::number(notice.keys.size());
            actions = {{ACTION_ACKNOWLEDGE,
                        notice.namesAll ? QStringLiteral("Acknowledge")
                                        : QStringLiteral("Acknowledge all (%1)").arg(count)},
                       {ACTION_SNOOZE, notice.namesAll
                                           ? QStringLiteral("Snooze 1 hour")
                                           : QStringLiteral("Snooze all (%1) 1 hour").arg(count)}};
        }
        actions.append({ACTION_HISTORY, QStringLiteral("History")});
        m_trayIcon.ShowBalloon(
            notice.title, notice.text, actions,
            notice.critical ? TrayIcon::Urgency::CRITICAL : TrayIcon::Urgency::NORMAL, channel);
    }
}

std::vector<int> DlgMain::RowsOfKeys(const std::vector<std::string>& keys) const {
    const std::set<std::string> wanted(keys.begin(), keys.end());
    std::vector<int> rows;
    for (std::size_t i = 0; i < m_targets.size(); ++i) {
        if (wanted.contains(KeyOf(m_targets[i]))) {
            rows.push_back(static_cast<int>(i));
        }
    }
    return rows;
}

void DlgMain::OnNotificationAction(TrayIcon::Channel channel, const QString& action) {
    if (channel == TrayIcon::Channel::MAIL) {
        if (action == QStringLiteral("mail-settings")) {
            OnMailSettings();
        }
        return;
    }
    const AlertPolicy::Channel named = channel == TrayIcon::Channel::ALERT
                                           ? AlertPolicy::Channel::ALERT
                                           : AlertPolicy::Channel::RECOVERY;
    if (channel != TrayIcon::Channel::ALERT && channel != TrayIcon::Channel::RECOVERY) {
        return;
    }
    const std::vector<int> rows = RowsOfKeys(m_policy.Named(named));
    if (action == ACTION_ACKNOWLEDGE) {
        AcknowledgeRows(rows, {});
    } else if (action == ACTION_SNOOZE) {
        SnoozeRows(rows, NowMs() + MS_PER_HOUR);
    } else if (action == ACTION_HISTORY && !rows.empty()) {
        m_listCtrl->clearSelection();
        m_listCtrl->SelectAndFocus(rows.front());
        OnOpen();
        OnHistory();
    }
}

void DlgMain::NoteInJournal(const TargetInfo& target, const std::string& text) {
    NoteInJournalOf(KeyOf(target), text);
}

void DlgMain::NoteInJournalOf(const std::string& key, const std::string& text) {
    const auto nul = key.find('\0');
    m_history->AddNote(key.substr(0, nul), key.substr(nul + 1), {NowMs(), text});
    m_recordedSinceFlush.insert(key); // its History window shows it
}

// After acknowledging or snoozing: kept, and shown in the rows, the tray, the status bar and
// the notification naming what is loud.
void DlgMain::ShowAlertChange() {
    SaveAlerts();
    m_listCtrl->Refresh(m_targets);
    UpdateAlertDisplays();
    ShowAlertOutcome(m_policy.OnQuietChanged(SteadyMs()));
}

int DlgMain::AcknowledgeRows(const std::vector<int>& rows, const std::string& comment) {
    std::vector<const TargetInfo*> targets;
    for (int row : rows) {
        if (row >= 0 && static_cast<std::size_t>(row) < m_targets.size()) {
            targets.push_back(&m_targets[static_cast<std::size_t>(row)]);
        }
    }
    return AcknowledgeTargets(targets, comment);
}

int DlgMain::AcknowledgeTargets(const std::vector<const TargetInfo*>& targets,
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

void DlgMain::SnoozeRows(const std::vector<int>& rows, TimeMs untilMs) {
    const std::string note = "snoozed until " + WhenText(untilMs);
    for (int row : rows) {
        if (row >= 0 && static_cast<std::size_t>(row) < m_targets.size()) {
            const TargetInfo& target = m_targets[static_cast<std::size_t>(row)];
            m_alerts.Snooze(KeyOf(target), untilMs, untilMs - NowMs());
            NoteInJournal(target, note);
        }
    }
    ShowAlertChange();
}

void DlgMain::SnoozeEverything(TimeMs untilMs) {
    m_alerts.SnoozeAll(untilMs, untilMs - NowMs());
    const std::string note = "all snoozed until " + WhenText(untilMs);
    for (const TargetInfo& target : m_targets) {
        if (IsFailing(target)) {
            NoteInJournal(target, note);
        }
    }
    ShowAlertChange();
}

void DlgMain::EndSnoozeRows(const std::vector<int>& rows) {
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

void DlgMain::EndEverySnooze() {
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

void DlgMain::EndPassedSnoozes() {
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

void DlgMain::OnAcknowledge() {
    const std::vector<int> rows = m_listCtrl->GetSelectedIndices();
    const HeldRows held = HoldRows(rows);
    // It names what it acknowledges: the failing targets of the selection not acknowledged yet.
    std::vector<const TargetInfo*> failing;
    for (int row : rows) {
        const TargetInfo& target = m_targets[static_cast<std::size_t>(row)];
        if (IsFailing(target) && !m_alerts.AcknowledgementOf(KeyOf(target))) {
            failing.push_back(&target);
        }
    }
    QInputDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Acknowledge"));
    dialog.setLabelText(QStringLiteral("Acknowledge:\n") + Whom(failing) +
                        QStringLiteral("\n\nCo&mment (optional):"));
    dialog.setOkButtonText(QStringLiteral("&OK"));
    dialog.setCancelButtonText(QStringLiteral("&Cancel"));
    dialog.setTextValue({});
    if (!RunPropertyDialog(dialog)) {
        return;
    }
    // The rows may have moved, or gone, while the dialog was open; the list holds those left.
    std::vector<const TargetInfo*> targets;
    for (const auto& [row, weak] : held) {
        if (const auto target = weak.lock()) {
            targets.push_back(target.get());
        }
    }
    AcknowledgeTargets(targets, dialog.textValue().simplified().toStdString());
}

void DlgMain::OnAcknowledgeAll() {
    std::vector<int> rows;
    for (std::size_t i = 0; i < m_targets.size(); ++i) {
        if (IsLoudFailure(m_targets[i])) {
            rows.push_back(static_cast<int>(i));
        }
    }
    AcknowledgeRows(rows, {});
}

std::optional<TimeMs> DlgMain::AskSnoozeEnd(const QString& whom) {
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Snooze until"));
    auto* layout = new QFormLayout(&dialog);
    auto* what = new QLabel(QStringLiteral("Snooze:\n") + whom, &dialog);
    what->setTextFormat(Qt::PlainText);
    layout->addRow(what);
    auto* edit = new QDateTimeEdit(&dialog);
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(NowMs());
    edit->setDisplayFormat(QStringLiteral("ddd dd MMM HH:mm"));
    edit->setDateTimeRange(now, QDateTime(now.date().addDays(1), QTime(23, 59)));
    edit->setDateTime(now.addSecs(3600));
    edit->setAccessibleName(QStringLiteral("Snooze until"));
    auto* label = new QLabel(QStringLiteral("&Until (today or tomorrow):"), &dialog);
    label->setBuddy(edit);
    layout->addRow(label, edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addRow(buttons);
    GiveAccessKeys(&dialog);
    if (!RunPropertyDialog(dialog)) {
        return std::nullopt;
    }
    return edit->dateTime().toMSecsSinceEpoch();
}

void DlgMain::OnSnooze(TimeMs lengthMs, bool everything) {
    std::optional<TimeMs> until = NowMs() + lengthMs;
    if (lengthMs <= 0) {
        std::vector<const TargetInfo*> chosen;
        for (int row : m_listCtrl->GetSelectedIndices()) {
            chosen.push_back(&m_targets[static_cast<std::size_t>(row)]);
        }
        until = AskSnoozeEnd(everything ? QStringLiteral("every target, those added later too")
                                        : Whom(chosen));
    }
    if (!until) {
        return;
    }
    if (everything) {
        SnoozeEverything(*until);
    } else {
        SnoozeRows(m_listCtrl->GetSelectedIndices(), *until);
    }
}

void DlgMain::OnRecoveryMail() {
    m_alerts.SetRecoveryMail(!m_alerts.RecoveryMail());
    SaveAlerts();
    if (QAction* action = Action(ID_RECOVERY_MAIL)) {
        action->setChecked(m_alerts.RecoveryMail());
    }
}

void DlgMain::OnRemindEvery(TimeMs everyMs) {
    m_alerts.SetRemindEveryMs(everyMs);
    m_policy.SetRemindEvery(everyMs);
    SaveAlerts();
    UpdateRemindChecks();
}

void DlgMain::UpdateRemindChecks() {
    const TimeMs every = m_alerts.RemindEveryMs();
    const std::pair<int, TimeMs> choices[] = {{ID_REMIND_15_MIN, 15 * MS_PER_MINUTE},
                                              {ID_REMIND_1_HOUR, MS_PER_HOUR},
                                              {ID_REMIND_4_HOURS, 4 * MS_PER_HOUR},
                                              {ID_REMIND_NEVER, 0}};
    for (const auto& [id, ms] : choices) {
        if (QAction* action = Action(id)) {
            action->setChecked(ms == every);
        }
    }
}
