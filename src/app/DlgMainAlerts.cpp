// What the operator says about failures (acknowledge, snooze, the mail and reminder options),
// asked in the window and handed to the monitor; and what the monitor says of them in the
// status bar and the tray.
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
// Gives the key that the monitor's alert state is asked with, so an acknowledgement is looked up
// by address and port and not by row number.
std::string KeyOf(const TargetInfo& target) {
    return TargetKey(target.m_address, target.m_port);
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

// Runs on the monitor's DisplaysChanged signal and takes the text, mood and tip afresh from the
// monitor, keeping nothing between calls. The buttons come last because a failure that starts,
// ends or is acknowledged can change whether Acknowledge is offered.
void DlgMain::UpdateAlertDisplays() {
    m_statusText->setText(QString::fromStdString(m_engine->StatusText()));
    switch (m_engine->CurrentMood()) {
    case Monitor::Mood::ALERT:
        m_trayIcon.SetIcon(m_hAlertIcon);
        break;
    case Monitor::Mood::PAUSED:
        m_trayIcon.SetIcon(m_hPausedIcon);
        break;
    case Monitor::Mood::NORMAL:
        m_trayIcon.SetIcon(m_hNormalIcon);
        break;
    }
    // The tip has the program's title on its first line and the monitor's text below. Icon and tip
    // are both set before the single ModifyIcon call.
    m_trayIcon.SetTip(LoadResString(102) + "\n" + m_engine->TipText());
    m_trayIcon.ModifyIcon();
    UpdateButtons();
}

// Where the desktop has no notification service: the icon's balloon, while it is shown.
void DlgMain::ShowNoticeOnIcon(const Notice& notice) {
    m_trayIcon.ShowBalloon(notice.title, notice.text, notice.urgency == NoticeUrgency::CRITICAL);
}

void DlgMain::OnAcknowledge() {
    const std::vector<int> rows = m_listCtrl->GetSelectedIndices();
    // Taken before the dialog opens, because row numbers stop being reliable once its event loop
    // runs.
    const Monitor::HeldRows held = m_engine->HoldRows(rows);
    // It names what it acknowledges: the failing targets of the selection not acknowledged yet.
    std::vector<const TargetInfo*> failing;
    // These pointers lead into the monitor's list and are used up by Whom before the dialog runs.
    // Do not use them after it, as targets can be deleted meanwhile.
    for (int row : rows) {
        const TargetInfo& target = m_engine->m_targets[static_cast<std::size_t>(row)];
        if (IsFailing(target) && !m_engine->Alerts().AcknowledgementOf(KeyOf(target))) {
            failing.push_back(&target);
        }
    }
    QInputDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Acknowledge"));
    // The access key is the m of Comment because Cancel already uses C.
    dialog.setLabelText(QStringLiteral("Acknowledge:\n") + Whom(failing) +
                        QStringLiteral("\n\nCo&mment (optional):"));
    dialog.setOkButtonText(QStringLiteral("&OK"));
    dialog.setCancelButtonText(QStringLiteral("&Cancel"));
    dialog.setTextValue({});
    if (!RunPropertyDialog(dialog)) {
        return;
    }
    // The rows may have moved, or gone, while the dialog was open.
    m_engine->AcknowledgeHeld(held, dialog.textValue().simplified().toStdString());
}

void DlgMain::OnAcknowledgeAll() {
    m_engine->AcknowledgeAll();
}

// Returns the chosen end in milliseconds since the epoch, or nullopt when the dialog is cancelled.
// The widgets are children of the local dialog and go with it, so the edit can still be read after
// the dialog has closed.
std::optional<TimeMs> DlgMain::AskSnoozeEnd(const QString& whom) {
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Snooze until"));
    auto* layout = new QFormLayout(&dialog);
    auto* what = new QLabel(QStringLiteral("Snooze:\n") + whom, &dialog);
    // Target names and notes are free text; without this the label could take one that looks like
    // markup for rich text.
    what->setTextFormat(Qt::PlainText);
    layout->addRow(what);
    auto* edit = new QDateTimeEdit(&dialog);
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(m_services.nowMs());
    edit->setDisplayFormat(QStringLiteral("ddd dd MMM HH:mm"));
    // The end can lie between now and 23:59 tomorrow. Opened on Monday at 22:30, it accepts Monday
    // 22:30 to Tuesday 23:59 and proposes Monday 23:30. The proposal of one hour ahead fits the
    // range even just before midnight.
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

// A positive length gives the end directly: 3,600,000 ms asked for at 10:00 ends at 11:00. Zero or
// less opens the dialog, whose answer replaces that sum.
void DlgMain::OnSnooze(TimeMs lengthMs, bool everything) {
    std::optional<TimeMs> until = m_services.nowMs() + lengthMs;
    // Held before a dialog may open, so the snooze reaches the targets selected at this moment
    // even if rows move meanwhile. It is not used when everything is snoozed.
    const Monitor::HeldRows held = m_engine->HoldRows(m_listCtrl->GetSelectedIndices());
    if (lengthMs <= 0) {
        std::vector<const TargetInfo*> chosen;
        for (int row : m_listCtrl->GetSelectedIndices()) {
            chosen.push_back(&m_engine->m_targets[static_cast<std::size_t>(row)]);
        }
        until = AskSnoozeEnd(everything ? QStringLiteral("every target, those added later too")
                                        : Whom(chosen));
    }
    // Empty only after a cancelled dialog; a fixed length has a value from the start.
    if (!until) {
        return;
    }
    if (everything) {
        m_engine->SnoozeEverything(*until);
        return;
    }
    m_engine->SnoozeHeld(held, *until);
}

void DlgMain::OnRecoveryMail() {
    // The new value is the opposite of what the monitor holds, not of the menu item's check, so
    // the two cannot drift apart. The check is then set from the monitor again.
    m_engine->SetRecoveryMail(!m_engine->Alerts().RecoveryMail());
    UpdateMailChecks();
}

void DlgMain::OnGatherMail() {
    m_engine->SetGatherMail(!m_engine->Alerts().GatherMail());
    UpdateMailChecks();
}

// The menus' checks follow the monitor's options.
void DlgMain::UpdateMailChecks() {
    for (const auto& [id, on] : {std::pair{ID_RECOVERY_MAIL, m_engine->Alerts().RecoveryMail()},
                                 std::pair{ID_GATHER_MAIL, m_engine->Alerts().GatherMail()}}) {
        // A command without an action is passed over.
        if (QAction* action = Action(id)) {
            action->setChecked(on);
        }
    }
    UpdateRemindChecks();
}

void DlgMain::OnRemindEvery(TimeMs everyMs) {
    m_engine->SetRemindEvery(everyMs);
    UpdateRemindChecks();
}

// Checks the choice equal to the monitor's interval and clears the others. One hour checks only
// ID_REMIND_1_HOUR, 0 checks ID_REMIND_NEVER, and an interval outside the four, such as 30
// minutes, leaves them all unchecked.
void DlgMain::UpdateRemindChecks() {
    const TimeMs every = m_engine->Alerts().RemindEveryMs();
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
