/*
 * Gathers signs about the network and about waking from three sources and turns them into Qt
 * signals. NetworkManager's values come in as replies to a regular question and as bus signals,
 * and both end in Take. Take and SetAnswering compare Report() before and after their change, so
 * NetworkChanged is emitted only when the report differs. The kernel's announcements go their own
 * way through a settle timer, and work without a system bus as well.
 */
#include "platform/SystemWatch.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QSocketNotifier>

namespace {
const QString NM = QStringLiteral("org.freedesktop.NetworkManager");
const QString NM_PATH = QStringLiteral("/org/freedesktop/NetworkManager");
const QString PROPERTIES = QStringLiteral("org.freedesktop.DBus.Properties");

// NetworkManager's own numbers (NMState, NMConnectivityState).
constexpr uint NM_STATE_ASLEEP = 10;
constexpr uint NM_STATE_DISCONNECTING = 30;
constexpr uint NM_STATE_CONNECTED_GLOBAL = 70;
constexpr uint NM_CONNECTIVITY_PORTAL = 2;
} // namespace

SystemWatch::SystemWatch(QObject* parent, int askEveryMs, int answerMs)
    : QObject(parent), m_answerMs(answerMs) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected()) {
        // Connected by service name, so only the owner of each name is heard.
        bus.connect(QStringLiteral("org.freedesktop.login1"),
                    QStringLiteral("/org/freedesktop/login1"),
                    QStringLiteral("org.freedesktop.login1.Manager"),
                    QStringLiteral("PrepareForSleep"), this, SLOT(OnPrepareForSleep(bool)));
        bus.connect(NM, NM_PATH, PROPERTIES, QStringLiteral("PropertiesChanged"), this,
                    SLOT(OnProperties(QString, QVariantMap, QStringList)));
        bus.connect(NM, NM_PATH, NM, QStringLiteral("StateChanged"), this, SLOT(OnState(uint)));
        m_owner = new QDBusServiceWatcher(NM, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(m_owner, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& newOwner) {
                    // The word of the old owner stops counting at once, whether the service left
                    // or was replaced.
                    SetAnswering(false, false);
                    if (!newOwner.isEmpty()) {
                        AskNetworkManager(); // a new one: its word once it answers
                    }
                });
        m_ask.setInterval(askEveryMs);
        connect(&m_ask, &QTimer::timeout, this, &SystemWatch::AskNetworkManager);
        m_ask.start();
        // The timer first fires after a whole interval, so the first question is put here.
        AskNetworkManager();
    }
    m_kernel = std::make_unique<KernelNetworkEvents>();
    if (m_kernel->Descriptor() >= 0) {
        m_kernelSettle.setSingleShot(true);
        m_kernelSettle.setInterval(KERNEL_SETTLE_MS);
        connect(&m_kernelSettle, &QTimer::timeout, this, &SystemWatch::KernelNetworkChanged);
        m_kernelReady = new QSocketNotifier(m_kernel->Descriptor(), QSocketNotifier::Read, this);
        connect(m_kernelReady, &QSocketNotifier::activated, this, [this] {
            // Drain() must stand first: the notifier goes on firing while data waits, even when
            // the timer already runs. A running timer is not started again, so a steady stream
            // cannot put the signal off: announcements at 0, 40 and 90 ms give one signal at about
            // 100 ms.
            if (m_kernel->Drain() && !m_kernelSettle.isActive()) {
                m_kernelSettle.start();
            }
        });
    }
}

SystemWatch::~SystemWatch() = default;

DesktopReport SystemWatch::Report() const {
    DesktopReport report;
    // State 0 is also the value before the first answer, so it reports nothing.
    if (!NetworkManagerAnswers() || m_state == 0) {
        return report;
    }
    // Connecting says nothing yet: a link it does not manage may well work meanwhile.
    report.noNetwork = m_state >= NM_STATE_ASLEEP && m_state <= NM_STATE_DISCONNECTING;
    report.portal = m_connectivity == NM_CONNECTIVITY_PORTAL;
    // A login page wins over a global state: state 70 with connectivity 2 gives portal true and
    // connected false.
    report.connected = m_state == NM_STATE_CONNECTED_GLOBAL && !report.portal;
    return report;
}

void SystemWatch::AskNetworkManager() {
    if (m_asking) {
        return; // the last question is still open: its time-out says what it must
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(NM, NM_PATH, PROPERTIES, QStringLiteral("GetAll"));
    call << NM;
    m_asking = true;
    // The call does not block; the watcher, a child of this object, brings the reply or the
    // time-out later and deletes itself then.
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call, m_answerMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        m_asking = false;
        const QDBusPendingReply<QVariantMap> reply = *w;
        w->deleteLater();
        // ServiceUnknown means that nobody owns the name, so the service counts as absent. After
        // another error, such as a time-out, m_present stays as it was and only m_answering falls.
        if (!reply.isValid()) {
            // Gone, or there and not answering: either way its word stops counting.
            SetAnswering(reply.error().type() != QDBusError::ServiceUnknown && m_present, false);
            return;
        }
        Take(reply.value());
    });
}

// The map may hold just some of the properties; a value that is not in it keeps its last known
// number. A change that brings only Connectivity thus leaves m_state alone.
void SystemWatch::Take(const QVariantMap& properties) {
    // Taken before the fields change, or Changed would have nothing to compare with.
    const DesktopReport before = Report();
    // Whatever it sends is an answer.
    m_present = true;
    m_answering = true;
    if (const auto state = properties.find(QStringLiteral("State")); state != properties.end()) {
        m_state = state->toUInt();
    }
    if (const auto c = properties.find(QStringLiteral("Connectivity")); c != properties.end()) {
        m_connectivity = c->toUInt();
    }
    Changed(before);
}

// The last state and connectivity are kept here; Report() ignores them until both flags are true
// again.
void SystemWatch::SetAnswering(bool present, bool answering) {
    const DesktopReport before = Report();
    m_present = present;
    m_answering = answering;
    Changed(before);
}

void SystemWatch::Changed(const DesktopReport& before) {
    const DesktopReport after = Report();
    if (before.noNetwork != after.noNetwork || before.portal != after.portal ||
        before.connected != after.connected) {
        emit NetworkChanged();
    }
}

void SystemWatch::OnProperties(const QString& interface, const QVariantMap& changed,
                               const QStringList&) {
    // The signal names the interface whose properties changed, and the same object path can carry
    // others.
    if (interface == NM) {
        Take(changed);
    }
}

void SystemWatch::OnState(uint state) {
    // Passed on as a map with one entry, so a state signal also counts as an answer.
    Take({{QStringLiteral("State"), state}});
}

void SystemWatch::OnPrepareForSleep(bool sleeping) {
    // logind sends true before the sleep and false after it, so only false means awake again.
    if (!sleeping) {
        emit Resumed();
    }
}
