#include "platform/Desktop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QUrl>
#include <QVariantMap>

#include <utility>

namespace {
bool ServiceRegistered(const char* name) {
    const auto* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(QString::fromLatin1(name));
}
} // namespace

bool DesktopHasStatusNotifierHost() {
    return ServiceRegistered("org.kde.StatusNotifierWatcher");
}

bool DesktopHasNotificationService() {
    return ServiceRegistered("org.freedesktop.Notifications");
}

void DesktopNotifier::Show(const QString& appName, const QString& title, const QString& text) {
    if (m_inFlight) {
        m_waiting = Text{appName, title, text};
        return;
    }
    Send({appName, title, text});
}

void DesktopNotifier::Send(const Text& text) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1)); // normal
    call << text.appName << m_lastId << QStringLiteral("dialog-information") << text.title
         << text.text << QStringList() << hints << -1;
    // Asynchronous: a slow notification service never holds the window up.
    m_inFlight = true;
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<unsigned> reply = *w;
        if (reply.isValid()) {
            m_lastId = reply.value();
        }
        w->deleteLater();
        m_inFlight = false;
        if (m_waiting) {
            const Text next = *std::exchange(m_waiting, std::nullopt);
            Send(next);
        }
    });
}

bool OpenInDesktop(const std::string& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}
