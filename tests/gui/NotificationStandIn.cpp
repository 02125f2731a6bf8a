/*
 * Turns incoming D-Bus calls into records a test can inspect. The constructor exports the slots,
 * Notify stores a call and hands out its number, and Click sends such a number back to listeners
 * in a signal.
 */
#include "NotificationStandIn.h"

#include <QDBusMessage>

namespace {
const QString NAME = QStringLiteral("org.freedesktop.Notifications");
const QString PATH = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

NotificationStandIn::NotificationStandIn()
    : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                          QStringLiteral("notification-stand-in"))) {
    // The object goes first, so whoever sees the name finds it answering; if that fails, the name
    // is never requested.
    m_registered = m_bus.registerObject(PATH, this, QDBusConnection::ExportAllSlots) &&
                   m_bus.registerService(NAME);
}

NotificationStandIn::~NotificationStandIn() {
    m_bus.unregisterService(NAME);
    m_bus.unregisterObject(PATH);
    QDBusConnection::disconnectFromBus(QStringLiteral("notification-stand-in"));
}

uint NotificationStandIn::Notify(const QString& appName, uint replacesId, const QString&,
                                 const QString& summary, const QString& body,
                                 const QStringList& actions, const QVariantMap&, int) {
    // Fresh calls get 1, then 2; replacing 1 returns 1 and leaves the counter alone.
    const uint id = replacesId != 0 ? replacesId : m_nextId++;
    m_calls.push_back({appName, replacesId, summary, body, actions, id});
    // Runs before the reply leaves; the reference dies if m_calls grows.
    if (onNotify) {
        onNotify(m_calls.back());
    }
    return id;
}

QStringList NotificationStandIn::GetCapabilities() {
    return {QStringLiteral("actions"), QStringLiteral("body")};
}

void NotificationStandIn::CloseNotification(uint id) {
    m_closed.push_back(id);
}

// Qt replies with the return value first, then the three references in order.
QString NotificationStandIn::GetServerInformation(QString& vendor, QString& version,
                                                  QString& specVersion) {
    vendor = QStringLiteral("test");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("notification-stand-in");
}

void NotificationStandIn::Click(uint id, const QString& key) {
    QDBusMessage signal = QDBusMessage::createSignal(PATH, NAME, QStringLiteral("ActionInvoked"));
    signal << id << key;
    m_bus.send(signal);
}
