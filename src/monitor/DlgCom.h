#pragma once

#include "platform/VxHttp.h"
#include "targets/CheckExpectations.h"
#include "targets/TargetInfo.h"

#include <QEvent>
#include <QObject>

#include <memory>
#include <string>

// The request a check makes: HttpCheck (VxHttpPostData with the outcome in full, also over
// HTTPS), or a stand-in of the same shape.
using RequestFunction = HttpResult (*)(const HttpRequest& request);

class DlgCom;

// Posted by a probe's worker to the object that started the probe when its check has ended.
class CheckDoneEvent : public QEvent {
public:
    static QEvent::Type Type();
    explicit CheckDoneEvent(DlgCom* probe) : QEvent(Type()), m_probe(probe) {}
    DlgCom* Probe() const { return m_probe; }

    // The probe's event, or null. Receivers test events with this: it also tells the thread
    // sanitizer that the event was made on another thread and handed over through Qt's queue.
    static CheckDoneEvent* From(QEvent* event);
    // For the worker, once the event is made.
    static void HandOver(QEvent* event);

private:
    DlgCom* m_probe;
};

// One check of one target: owns a copy of the target, runs the request on a thread of its
// own and hands itself to its parent with a CheckDoneEvent. Its parent handles the event and
// then deletes it. A probe deleted before its request ends (the program is ending) is safe:
// the worker then drops its result and touches nothing.
class DlgCom : public QObject {
    Q_OBJECT // so that the window can find its probes among its children
        public : DlgCom(QObject* parent, RequestFunction request);
    ~DlgCom() override;
    DlgCom(const DlgCom&) = delete;
    DlgCom& operator=(const DlgCom&) = delete;

    // Copies the target and starts the worker; false when no thread could be started.
    // startMs is when the check began (milliseconds since the epoch), for the history.
    // expectations: what the check asks and what counts as up; none, the plain check.
    bool StartCheck(const TargetInfo& target, std::int64_t startMs = 0,
                    const CheckExpectations& expectations = {});

    // The request's answer (0 answered, non-zero failed); read it once the CheckDoneEvent has
    // arrived. Outcome() tells why and how fast.
    int Result() const;
    HttpResult Outcome() const;
    std::int64_t StartMs() const { return m_startMs; }
    // The record in the list that this check is of, to find it again once the check is over;
    // gone when it was deleted meanwhile.
    void SetRow(std::weak_ptr<TargetInfo> row) { m_row = std::move(row); }
    const std::weak_ptr<TargetInfo>& Row() const { return m_row; }
    // The wall clock was set while the check ran: its start moves with it.
    void ShiftStart(std::int64_t stepMs) { m_startMs += m_startMs != 0 ? stepMs : 0; }

    // "http://" address ":" port "/" (or the scheme and path expected); an IPv6 address goes
    // in brackets, as URLs need it.
    static std::string MakeUrl(const TargetInfo& target,
                               const CheckExpectations& expectations = {});
    // The request of a check: that URL, and an empty POST unless expected otherwise.
    static HttpRequest MakeRequest(const TargetInfo& target,
                                   const CheckExpectations& expectations = {});
    const CheckExpectations& Expectations() const { return m_expectations; }

    TargetInfo m_target;

    // What the worker shares with its probe.
    struct Link;

private:
    std::shared_ptr<Link> m_link;
    RequestFunction m_request;
    std::int64_t m_startMs = 0;
    CheckExpectations m_expectations;
    std::weak_ptr<TargetInfo> m_row;
};
