/*
 * Runs one HTTP check on a worker thread and reports its end to the probe's parent through Qt's
 * event queue. StartCheck hands the worker copies of all it needs plus a share of the Link, where
 * Work stores the judged outcome before posting a CheckDoneEvent. The Link's mutex guards both the
 * result and the pointer back to the probe, so either side may finish first.
 */
#include "monitor/DlgCom.h"

#include "monitor/CheckVerdict.h"

#include <QCoreApplication>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define QUORVIL_RELEASE(p) __tsan_release(p)
#define QUORVIL_ACQUIRE(p) __tsan_acquire(p)
#else
// The cast still uses the argument, so HandOver's parameter does not count as unused in ordinary
// builds.
#define QUORVIL_RELEASE(p) static_cast<void>(p)
#define QUORVIL_ACQUIRE(p) static_cast<void>(p)
#endif

#include "platform/Workers.h"

#include <arpa/inet.h>
#include <mutex>

// What the worker shares with its probe. The worker reaches the probe only through this,
// under the lock, and only while the probe lives.
struct DlgCom::Link {
    std::mutex mutex;
    // Null once the probe is destroyed; the worker then posts nothing.
    DlgCom* probe = nullptr;
    QObject* receiver = nullptr;
    int m_result = 0; // 255 while the request runs
    HttpResult outcome;
};

namespace {
bool IsIpv6Literal(const std::string& address) {
    unsigned char bytes[16];
    // inet_pton does not accept a zone, so it is cut off before the test.
    const std::string bare = address.substr(0, address.find('%')); // fe80::1%eth0
    return address.find(':') != std::string::npos && inet_pton(AF_INET6, bare.c_str(), bytes) == 1;
}

void Work(std::shared_ptr<DlgCom::Link> link, HttpRequest asked, CheckExpectations expected,
          RequestFunction request) {
    {
        std::lock_guard lock(link->mutex);
        link->m_result = 255;
    }
    // Runs without the lock: otherwise Result() and the probe's destructor would block for as long
    // as the request takes.
    HttpResult outcome = request(asked);
    JudgeStatus(outcome, expected);
    std::lock_guard lock(link->mutex);
    link->m_result = outcome.code;
    link->outcome = std::move(outcome);
    // Test and post share one lock with the destructor, so the probe cannot vanish between them.
    // Qt owns the event once it is posted, so HandOver has to come before.
    if (link->probe) {
        auto* event = new CheckDoneEvent(link->probe);
        CheckDoneEvent::HandOver(event);
        QCoreApplication::postEvent(link->receiver, event);
    }
}
} // namespace

QEvent::Type CheckDoneEvent::Type() {
    // Registered once, on first use; the static's initialisation is thread-safe, which matters as
    // worker and receiver both call this.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void CheckDoneEvent::HandOver(QEvent* event) {
    QUORVIL_RELEASE(event);
}

CheckDoneEvent* CheckDoneEvent::From(QEvent* event) {
    QUORVIL_ACQUIRE(event);
    return event->type() == Type() ? static_cast<CheckDoneEvent*>(event) : nullptr;
}

DlgCom::DlgCom(QObject* parent, RequestFunction request)
    : QObject(parent), m_link(std::make_shared<Link>()), m_request(request) {
    m_link->probe = this;
    m_link->receiver = parent;
}

DlgCom::~DlgCom() {
    std::lock_guard lock(m_link->mutex);
    m_link->probe = nullptr;
}

bool DlgCom::StartCheck(const TargetInfo& target, std::int64_t startMs,
                        const CheckExpectations& expectations) {
    m_target = target;
    m_startMs = startMs;
    m_expectations = expectations;
    // The captured copies keep the worker off the probe's members, and the shared Link outlives
    // the probe if the request does.
    return RunOnWorker([link = m_link, asked = MakeRequest(m_target, m_expectations),
                        expected = m_expectations, request = m_request]() mutable {
        Work(std::move(link), std::move(asked), std::move(expected), request);
    });
}

// Before the worker's first step this is 0, the same as an answered check, so it means something
// only after the event.
int DlgCom::Result() const {
    std::lock_guard lock(m_link->mutex);
    return m_link->m_result;
}

HttpResult DlgCom::Outcome() const {
    std::lock_guard lock(m_link->mutex);
    return m_link->outcome;
}

std::string DlgCom::MakeUrl(const TargetInfo& target, const CheckExpectations& expectations) {
    std::string url = expectations.https ? "https://" : "http://";
    if (IsIpv6Literal(target.m_address)) {
        const auto zone = target.m_address.find('%');
        url += '[';
        if (zone == std::string::npos) {
            url += target.m_address;
        } else {
            url += target.m_address.substr(0, zone) + "%25" + target.m_address.substr(zone + 1);
        }
        url += ']';
    } else {
        url += target.m_address;
    }
    url += ':';
    url += target.m_port;
    url += expectations.path;
    return url;
}

HttpRequest DlgCom::MakeRequest(const TargetInfo& target, const CheckExpectations& expectations) {
    HttpRequest request;
    request.url = MakeUrl(target, expectations);
    request.method = expectations.method;
    request.verify = expectations.verify;
    request.authorities = expectations.authorities;
    request.pinSha256 = expectations.pinSha256;
    return request;
}
