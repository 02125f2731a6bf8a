#pragma once

#include "monitor/MailExchange.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

// One mail exchange run by the event loop: a timer polls the reply, so nothing waits for it and
// any number of checks, results and other exchanges go on meanwhile. Done comes once, on every
// way out; the job may be deleted from its handler.
class MailJob : public QObject {
    Q_OBJECT
public:
    // pollMs: how far apart the reply is looked at (MAIL_POLL_MS but in tests); beforePoll,
    // when given, runs before each look.
    MailJob(MailSetup setup, std::string message, unsigned pollMs = MAIL_POLL_MS,
            std::function<void()> beforePoll = {}, QObject* parent = nullptr);
    ~MailJob() override;

    // Starts it; Done may come before this returns when it could not begin.
    void Start();
    // The program ends: the outcome is given now, without the reply.
    void Abandon();

signals:
    void Done(const MailOutcome& outcome);

private:
    void OnPoll();
    void Finish(const MailOutcome& outcome);

    MailSetup m_setup;
    std::string m_message;
    std::function<void()> m_beforePoll;
    MailSteps m_steps;
    QTimer m_poll;
    bool m_finished = false;
};
