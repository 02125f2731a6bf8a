// Alert mail: with the facts of the failure, gathered into one mail when so chosen, and what
// became of each said where the operator sees it: the log line, the row's tooltip, --status,
// and, while mail does not go out, the status bar, the tray's tip and one notification.
#include "app/Commands.h"
#include "app/DlgMain.h"
#include "history/HistoryText.h"
#include "monitor/ErrorLog.h"
#include "monitor/ResultRules.h"
#include "targets/TextServices.h"

#include <QAction>

namespace {
const QString ACTION_MAIL_SETTINGS = QStringLiteral("mail-settings");

Time64 Seconds(std::optional<TimeMs> ms) {
    return ms ? *ms / MS_PER_SECOND : TIME_NEVER;
}
} // namespace

MailFacts DlgMain::MailFactsOf(const std::string& key, const std::string& reason) const {
    MailFacts facts;
    facts.reason = reason.empty() ? m_alerts.FailureReason(key) : reason;
    facts.failingSince = Seconds(m_alerts.FailingSince(key));
    facts.failuresInRow = m_alerts.FailuresInRow(key);
    facts.lastAnswer = Seconds(m_alerts.LastAnswer(key));
    return facts;
}

void DlgMain::SendAlertMail(const std::shared_ptr<TargetInfo>& row, const std::string& key,
                            const MailFacts& facts, Time64 resultTime,
                            const std::shared_ptr<PendingLogLine>& line) {
    if (m_alerts.GatherMail()) {
        // Mails due within the while go out as one when it is over; the log lines wait for it.
        if (m_gathered.empty()) {
            m_gatherDueMs = SteadyMs() + GATHER_MAIL_MS;
        }
        m_gathered.push_back({row, key, {*row, resultTime, facts}, line});
        return;
    }
    // The wait lets commands run, Delete among them: hold the entry weakly.
    const std::weak_ptr<TargetInfo> held = row;
    const MailOutcome mail =
        ExchangeMail(MakeMailSetup(), MakeMailMessage(m_dateFormat, resultTime, *row, facts));
    line->mail = mail;
    line->ready = true;
    AfterAlertMail(held, key, mail);
    NoteMailOutcome({key}, mail);
}

void DlgMain::AfterAlertMail(const std::weak_ptr<TargetInfo>& row, const std::string& key,
                             const MailOutcome& mail) {
    if (const auto still = row.lock(); still && mail.Sent()) {
        still->m_mailRemaining = still->m_mailCounter;
    }
    if (mail.Sent()) {
        m_alerts.MarkMailed(key);
        SaveAlerts();
    }
    UpdateAlertDisplays(); // the wait let the list change
}

void DlgMain::SendGatheredMail() {
    std::vector<GatheredMail> gathered = std::exchange(m_gathered, {});
    std::vector<MailItem> items;
    std::vector<std::string> keys;
    for (const GatheredMail& each : gathered) {
        items.push_back(each.item);
        keys.push_back(each.key);
    }
    const MailOutcome mail = ExchangeMail(MakeMailSetup(), MakeGatheredMessage(m_dateFormat, items));
    // One mail for them all: each line carries its outcome, each target counts it.
    for (const GatheredMail& each : gathered) {
        each.line->mail = mail;
        each.line->ready = true;
        AfterAlertMail(each.row, each.key, mail);
    }
    NoteMailOutcome(keys, mail);
    WritePendingLog();
}

int DlgMain::SendRecoveryMail(const TargetInfo& target, TimeMs outageStartMs, TimeMs outageMs) {
    const std::string key = TargetKey(target.m_address, target.m_port);
    auto line = std::make_shared<PendingLogLine>();
    line->target = target;
    line->time = Now();
    line->recovery = true;
    m_pendingLog.push_back(line);
    MailFacts facts = MailFactsOf(key, {});
    facts.reason.clear(); // it answers now
    line->mail = ExchangeMail(MakeMailSetup(),
                              MakeRecoveryMessage(m_dateFormat, line->time, target,
                                                  outageStartMs / MS_PER_SECOND,
                                                  DescribeDuration(outageMs), facts));
    line->ready = true;
    NoteMailOutcome({key}, *line->mail);
    WritePendingLog();
    return line->mail->result;
}

void DlgMain::NoteMailOutcome(const std::vector<std::string>& keys, const MailOutcome& mail) {
    for (const std::string& key : keys) {
        m_lastMail[key] = {NowMs(), mail};
    }
    if (mail.Sent()) {
        if (std::exchange(m_mailFailing, std::nullopt)) {
            UpdateAlertDisplays();
        }
        return;
    }
    const bool began = !m_mailFailing;
    if (began) {
        m_mailFailing = MailFailing{NowMs(), mail.reason};
    }
    m_mailFailing->reason = mail.reason; // the newest reason is the one to mend
    UpdateAlertDisplays();
    if (began) {
        // Said once, with the way to mend it.
        m_trayIcon.ShowBalloon(LoadResString(102), MailFailingText(),
                               {{ACTION_MAIL_SETTINGS, QStringLiteral("Mail settings")}},
                               TrayIcon::Urgency::LASTING, TrayIcon::Channel::MAIL);
    }
}

std::string DlgMain::MailFailingText() const {
    if (!m_mailFailing) {
        return {};
    }
    return "Alert mail failing since " + WhenText(m_mailFailing->sinceMs) +
           (m_mailFailing->reason.empty() ? std::string() : ": " + m_mailFailing->reason);
}

void DlgMain::OnGatherMail() {
    m_alerts.SetGatherMail(!m_alerts.GatherMail());
    SaveAlerts();
    if (QAction* action = Action(ID_GATHER_MAIL)) {
        action->setChecked(m_alerts.GatherMail());
    }
}
