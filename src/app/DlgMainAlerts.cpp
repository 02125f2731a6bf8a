// What the operator says about failures (acknowledge, snooze) and what the window says about
// them: the notification naming the failing targets, the word when one answers again, the
// tray's picture and the status summary.
#include "alerts/AlertWords.h"
#include "app/AccessKeys.h"
#include "app/Commands.h"
#include "app/DlgMain.h"
#include "history/HistoryText.h"
#include "listview/TargetListCtrl.h"
#include "monitor/ResultRules.h"
#include "targets/TextServices.h"
#include "targets/TimeText.h"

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
} // namespace

void DlgMain::LoadAlerts() {
    if (!m_alerts.Load()) {
        std::cerr << "quorvil: " << m_alerts.Path()
                  << " could not be read; acknowledgements and snoozes start anew" << std::endl;
    }
    // A clock set while the program was not running must not stretch a snooze.
    if (m_alerts.RebaseSnoozes(NowMs())) {
        SaveAlerts();
    }
    m_listCtrl->SetQuietSource([this](const TargetInfo& target) {
        RowQuiet quiet;
        const std::string key = KeyOf(target);
        quiet.acknowledged = m_alerts.AcknowledgementOf(key) != nullptr;
        quiet.snoozedUntilMs = m_alerts.SnoozedUntil(key, NowMs());
        return quiet;
    });
    m_trayIcon.SetActionHandler(
        [this](TrayIcon::Channel, const QString& key) { OnNotificationAction(key); });
    m_trayIcon.SetAppName(LoadResString(102));
}

void DlgMain::ForgetGoneTargets() {
    // The book holds few targets and the list may hold 100,000: look for the book's in it.
    const std::set<std::string> held = m_alerts.Keys();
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
    }
}

void DlgMain::SaveAlerts() {
    if (!m_alerts.Save()) {
        std::cerr << "quorvil: " << m_alerts.Path() << " could not be written" << std::endl;
    }
}

bool DlgMain::IsLoudFailure(const TargetInfo& target) const {
    return IsFailing(target) && !m_alerts.IsQuiet(KeyOf(target), NowMs());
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

void DlgMain::ShowStatusSummary() {
    const std::string pause = PauseStateText();
    const std::string offline = pause.empty() ? "" : " - " + pause;
    m_statusText->setText(QString::fromStdString(
        MakeStatusSummary(m_targets, [this](const TargetInfo& t) { return IsLoudFailure(t); }) +
        offline));
}

void DlgMain::UpdateAlertDisplays() {
    ShowStatusSummary();
    const std::string pause = PauseStateText();
    m_trayIcon.SetIcon(!LoudFailures().empty() ? m_hAlertIcon
                       : pause.empty()         ? m_hNormalIcon
                                               : m_hPausedIcon);
    std::string tip = LoadResString(102);
    if (!pause.empty()) {
        tip.append("\n").append(pause);
    }
    if (const auto until = m_alerts.AllSnoozedUntil(NowMs())) {
        tip.append("\nAll snoozed until ")
            .append(TargetTableModel::ClockText(*until).toStdString());
    }
    m_trayIcon.SetTip(tip);
    m_trayIcon.ModifyIcon();
    UpdateButtons();
}

void DlgMain::NotifyFailures() {
    const auto failing = LoudFailures();
    if (failing.empty()) {
        return;
    }
    std::vector<NamedFailure> named;
    m_notifiedKeys.clear();
    for (const TargetInfo* target : failing) {
        named.push_back({target->m_address, target->m_port, target->m_note,
                         m_alerts.FailureReason(KeyOf(*target))});
        m_notifiedKeys.push_back(KeyOf(*target));
    }
    const std::string summary =
        MakeStatusSummary(m_targets, [this](const TargetInfo& t) { return IsLoudFailure(t); });
    m_trayIcon.ShowBalloon(LoadResString(109), summary + "\n" + FailureLines(named),
                           {{ACTION_ACKNOWLEDGE, QStringLiteral("Acknowledge")},
                            {ACTION_SNOOZE, QStringLiteral("Snooze 1 hour")},
                            {ACTION_HISTORY, QStringLiteral("History")}});
}

void DlgMain::NotifyRecovery(const TargetInfo& target, TimeMs outageMs) {
    m_notifiedKeys = {KeyOf(target)};
    const std::string text = RecoveryText(target.m_address, target.m_port, target.m_note, outageMs);
    m_trayIcon.ShowBalloon(LoadResString(102), text, {{ACTION_HISTORY, QStringLiteral("History")}});
}

std::vector<int> DlgMain::RowsOfKeys(const std::vector<std::string>& keys) const {
    std::vector<int> rows;
    for (std::size_t i = 0; i < m_targets.size(); ++i) {
        if (std::find(keys.begin(), keys.end(), KeyOf(m_targets[i])) != keys.end()) {
            rows.push_back(static_cast<int>(i));
        }
    }
    return rows;
}

void DlgMain::OnNotificationAction(const QString& action) {
    const std::vector<int> rows = RowsOfKeys(m_notifiedKeys);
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
    m_history->AddNote(target.m_address, target.m_port, {NowMs(), text});
    m_recordedSinceFlush.insert(KeyOf(target)); // its History window shows it
}

// After acknowledging or snoozing: kept, and shown in the rows, the tray and the status bar.
void DlgMain::ShowAlertChange() {
    SaveAlerts();
    m_listCtrl->Refresh(m_targets);
    UpdateAlertDisplays();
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
    const std::string note = "snoozed until " + TargetTableModel::ClockText(untilMs).toStdString();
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
    const std::string note =
        "all snoozed until " + TargetTableModel::ClockText(untilMs).toStdString();
    for (const TargetInfo& target : m_targets) {
        if (IsFailing(target)) {
            NoteInJournal(target, note);
        }
    }
    ShowAlertChange();
}

void DlgMain::EndSnoozeRows(const std::vector<int>& rows) {
    for (int row : rows) {
        if (row >= 0 && static_cast<std::size_t>(row) < m_targets.size()) {
            const TargetInfo& target = m_targets[static_cast<std::size_t>(row)];
            if (m_alerts.EndSnooze(KeyOf(target))) {
                NoteInJournal(target, "snooze ended");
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
    if (m_alerts.DropEndedSnoozes(NowMs())) {
        ShowAlertChange();
    }
}

void DlgMain::OnAcknowledge() {
    const std::vector<int> rows = m_listCtrl->GetSelectedIndices();
    const HeldRows held = HoldRows(rows);
    QInputDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Acknowledge"));
    dialog.setLabelText(QStringLiteral("Co&mment (optional):"));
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

std::optional<TimeMs> DlgMain::AskSnoozeEnd() {
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Snooze until"));
    auto* layout = new QFormLayout(&dialog);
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
        until = AskSnoozeEnd();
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

int DlgMain::SendRecoveryMail(const TargetInfo& target, TimeMs outageStartMs, TimeMs outageMs) {
    MailSetup setup = MakeMailSetup();
    return SendMailMessage(setup, MakeRecoveryMessage(m_dateFormat, Now(), target,
                                                      outageStartMs / MS_PER_SECOND,
                                                      DescribeDuration(outageMs)));
}
