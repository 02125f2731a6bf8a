/*
 * Drives one mail exchange from a repeating timer: Start begins it, each tick polls the reply
 * once, and every outcome passes through Finish, which emits Done.
 */
#include "monitor/MailJob.h"

MailJob::MailJob(MailSetup setup, std::string message, unsigned pollMs,
                 std::function<void()> beforePoll, QObject* parent)
    : QObject(parent), m_setup(std::move(setup)), m_message(std::move(message)),
      m_beforePoll(std::move(beforePoll)) {
    m_poll.setInterval(static_cast<int>(pollMs));
    m_poll.setTimerType(Qt::PreciseTimer); // a coarse timer may fire up to 5 % early
    connect(&m_poll, &QTimer::timeout, this, &MailJob::OnPoll);
}

MailJob::~MailJob() = default;

void MailJob::Start() {
    if (auto failed = m_steps.Begin(m_setup, m_message)) {
        Finish(*failed);
        return;
    }
    m_poll.start();
}

void MailJob::Abandon() {
    if (!m_finished) {
        Finish(m_steps.Abandon());
    }
}

void MailJob::OnPoll() {
    if (m_finished) {
        return;
    }
    if (m_beforePoll) {
        m_beforePoll();
    }
    if (auto outcome = m_steps.Poll()) {
        Finish(*outcome);
    }
}

void MailJob::Finish(const MailOutcome& outcome) {
    m_poll.stop();
    m_finished = true;
    // Emitted last, with the timer stopped and m_finished set, because a handler may delete this
    // job; touch no member after it.
    emit Done(outcome);
}
