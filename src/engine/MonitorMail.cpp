// Alert mail: with the facts of the failure, gathered into one mail when so chosen, and what
// became of each said where the operator sees it: the log line, the row's tooltip, --status,
// and, while mail does not go out, the status line and one notice. Exchanges run beside the
// checks; a few at once, and alert mails due while those run go out together after them.
#include "engine/Monitor.h"
#include "history/HistoryText.h"
#include "monitor/ErrorLog.h"
#include "monitor/MailJob.h"
#include "monitor/ResultRules.h"
#include "targets/TextServices.h"

namespace {
Time64 Seconds(std::optional<TimeMs> ms) {
    return ms ? *ms / MS_PER_SECOND : TIME_NEVER;
}
} // namespace

MailSetup Monitor::MakeMailSetup() {
    MailSetup setup;
    setup.folder = m_programFolder;
    setup.program = m_services.mailProgram;
    setup.launch = m_services.launch;
    setup.now = [this] { return Now(); };
    return setup;
}

MailFacts Monitor::MailFactsOf(const std::string& key, const std::string& reason) const {
    MailFacts facts;
    facts.reason = reason.empty() ? m_alerts.FailureReason(key) : reason;
    facts.failingSince = Seconds(m_alerts.FailingSince(key));
    facts.failuresInRow = m_alerts.FailuresInRow(key);
    facts.lastAnswer = Seconds(m_alerts.LastAnswer(key));
    return facts;
}

void Monitor::SendMessage(std::string message, MailDone done) {
    if (m_stopped) {
        done({MAIL_ERR_TIMEOUT, "Quorvil ended before the mail went out"});
        return;
    }
    if (m_mailRunning >= MAX_MAIL_EXCHANGES) {
        m_mailQueue.push_back({std::move(message), std::move(done), {}});
        return;
    }
    auto* job = new MailJob(MakeMailSetup(), std::move(message), m_services.mailPollMs,
                            m_services.beforeMailPoll, this);
    m_mailJobs.insert(job);
    ++m_mailRunning;
    connect(job, &MailJob::Done, this,
            [this, job, done = std::move(done)](const MailOutcome& mail) {
                m_mailJobs.erase(job);
                --m_mailRunning;
                job->deleteLater();
                done(mail);
                StartNextMail();
            });
    job->Start();
}

void Monitor::StartNextMail() {
    while (!m_mailQueue.empty() && (m_stopped || m_mailRunning < MAX_MAIL_EXCHANGES)) {
        WaitingMail next = std::move(m_mailQueue.front());
        m_mailQueue.pop_front();
        if (next.alerts.empty()) {
            SendMessage(std::move(next.message), std::move(next.done));
            continue;
        }
        // Every alert mail that waited goes out in this one.
        for (auto it = m_mailQueue.begin(); it != m_mailQueue.end();) {
            if (it->alerts.empty()) {
                ++it;
                continue;
            }
            next.alerts.insert(next.alerts.end(), it->alerts.begin(), it->alerts.end());
            it = m_mailQueue.erase(it);
        }
        std::swap(m_gathered, next.alerts);
        SendGatheredMail();
        m_gathered = std::move(next.alerts);
    }
}

void Monitor::SendAlertMail(const std::shared_ptr<TargetInfo>& row, const std::string& key,
                            const MailFacts& facts, Time64 resultTime,
                            const std::shared_ptr<PendingLogLine>& line) {
    GatheredMail mail{row, key, {*row, resultTime, facts}, line};
    if (m_alerts.GatherMail()) {
        // Mails due within the while go out as one when it is over; the log lines wait for it.
        if (m_gathered.empty()) {
            m_gatherDueMs = SteadyMs() + GATHER_MAIL_MS;
        }
        m_gathered.push_back(std::move(mail));
        return;
    }
    if (m_mailRunning >= MAX_MAIL_EXCHANGES && !m_stopped) {
        // Waits with the others due meanwhile, to go out with them.
        for (WaitingMail& waiting : m_mailQueue) {
            if (!waiting.alerts.empty()) {
                waiting.alerts.push_back(std::move(mail));
                return;
            }
        }
        m_mailQueue.push_back({{}, {}, {std::move(mail)}});
        return;
    }
    std::vector<GatheredMail> one{std::move(mail)};
    std::swap(m_gathered, one);
    SendGatheredMail();
    m_gathered = std::move(one);
}

void Monitor::AfterAlertMail(const std::weak_ptr<TargetInfo>& row, const std::string& key,
                             const MailOutcome& mail) {
    if (const auto still = row.lock(); still && mail.Sent()) {
        still->m_mailRemaining = still->m_mailCounter;
    }
    if (mail.Sent()) {
        m_alerts.MarkMailed(key);
        SaveAlerts();
    }
}

std::string Monitor::LeftOutOfMail(const GatheredMail& mail) const {
    const char* what = !mail.row.lock()                             ? "deleted"
                       : m_alerts.AcknowledgementOf(mail.key)         ? "acknowledged"
                       : m_alerts.SnoozedUntil(mail.key, NowMs())     ? "snoozed"
                       : !m_alerts.FailingSince(mail.key).has_value() ? "answering again"
                                                                      : nullptr;
    return what ? std::string(what) + " before the mail went out" : std::string();
}

// The alert mails gathered so far, as one mail. What has become true meanwhile counts: a
// target acknowledged, snoozed or answering again is left out, and its line says so.
void Monitor::SendGatheredMail() {
    std::vector<GatheredMail> gathered;
    for (GatheredMail& each : std::exchange(m_gathered, {})) {
        if (std::string why = LeftOutOfMail(each); !why.empty()) {
            each.line->leftOut = std::move(why);
            each.line->ready = true;
        } else {
            gathered.push_back(std::move(each));
        }
    }
    if (gathered.empty()) {
        WritePendingLog();
        return;
    }
    std::vector<MailItem> items;
    for (const GatheredMail& each : gathered) {
        items.push_back(each.item);
    }
    SendMessage(MakeGatheredMessage(m_view.dateFormat, items),
                [this, gathered = std::move(gathered)](const MailOutcome& mail) {
                    // One mail for them all: each line carries its outcome, each target counts it.
                    std::vector<std::string> keys;
                    for (const GatheredMail& each : gathered) {
                        each.line->mail = mail;
                        each.line->ready = true;
                        AfterAlertMail(each.row, each.key, mail);
                        keys.push_back(each.key);
                    }
                    NoteMailOutcome(keys, mail);
                    WritePendingLog();
                    emit DisplaysChanged(); // the tooltips tell of the mail
                });
}

void Monitor::SendRecoveryMail(const TargetInfo& target, TimeMs outageStartMs, TimeMs outageMs) {
    const std::string key = TargetKey(target.m_address, target.m_port);
    auto line = std::make_shared<PendingLogLine>();
    line->target = target;
    line->time = Now();
    line->recovery = true;
    m_pendingLog.push_back(line);
    MailFacts facts = MailFactsOf(key, {});
    facts.reason.clear(); // it answers now
    SendMessage(MakeRecoveryMessage(m_view.dateFormat, line->time, target,
                                    outageStartMs / MS_PER_SECOND, DescribeDuration(outageMs),
                                    facts),
                [this, key, line](const MailOutcome& mail) {
                    line->mail = mail;
                    line->ready = true;
                    NoteMailOutcome({key}, mail);
                    WritePendingLog();
                });
}

void Monitor::NoteMailOutcome(const std::vector<std::string>& keys, const MailOutcome& mail) {
    for (const std::string& key : keys) {
        m_lastMail[key] = {NowMs(), mail};
    }
    if (mail.Sent()) {
        if (std::exchange(m_mailFailing, std::nullopt)) {
            emit NoticeClosed(NoticeChannel::MAIL); // mended: its notice is no longer true
            emit DisplaysChanged();
        }
        return;
    }
    const bool began = !m_mailFailing;
    if (began) {
        m_mailFailing = MailFailing{NowMs(), mail.reason};
    }
    m_mailFailing->reason = mail.reason; // the newest reason is the one to mend
    emit DisplaysChanged();
    if (began && !m_stopped) {
        // Said once, with the way to mend it.
        Say({LoadResString(102),
             MailFailingText(),
             {{NOTICE_MAIL_SETTINGS, "Mail settings"}},
             NoticeUrgency::LASTING,
             NoticeChannel::MAIL});
    }
}

std::string Monitor::MailFailingText() const {
    if (!m_mailFailing) {
        return {};
    }
    return "Alert mail failing since " + WhenText(m_mailFailing->sinceMs) +
           (m_mailFailing->reason.empty() ? std::string() : ": " + m_mailFailing->reason);
}

void Monitor::SetGatherMail(bool on) {
    m_alerts.SetGatherMail(on);
    FlushAlerts();
}
