#include "platform/Desktop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QVariantMap>

#include <memory>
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

namespace {
const QString NOTIFICATIONS = QStringLiteral("org.freedesktop.Notifications");
const QString NOTIFICATIONS_PATH = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    bus.connect(NOTIFICATIONS, NOTIFICATIONS_PATH, NOTIFICATIONS, QStringLiteral("ActionInvoked"),
                this, SLOT(OnActionInvoked(uint, QString)));
    // Some services show no buttons; offering actions there would promise what is not shown.
    auto* watcher = new QDBusPendingCallWatcher(
        bus.asyncCall(QDBusMessage::createMethodCall(
            NOTIFICATIONS, NOTIFICATIONS_PATH, NOTIFICATIONS, QStringLiteral("GetCapabilities"))),
        this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<QStringList> reply = *w;
        m_showsActions = reply.isValid() && reply.value().contains(QStringLiteral("actions"));
        w->deleteLater();
    });
}

void DesktopNotifier::Show(const QString& appName, const QString& title, const QString& text,
                           const QList<Action>& actions) {
    if (m_inFlight) {
        m_waiting = Text{appName, title, text, actions};
        return;
    }
    Send({appName, title, text, actions});
}

void DesktopNotifier::OnActionInvoked(uint id, const QString& key) {
    // Every program's notifications raise this signal; only ours, and only the one on
    // screen, count.
    if (id != 0 && id == m_lastId && m_actionHandler) {
        m_actionHandler(key);
    }
}

void DesktopNotifier::Send(const Text& text) {
    QDBusMessage call = QDBusMessage::createMethodCall(NOTIFICATIONS, NOTIFICATIONS_PATH,
                                                       NOTIFICATIONS, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1)); // normal
    QStringList actions;
    for (const Action& action : text.actions) {
        actions << action.key << action.label;
    }
    call << text.appName << m_lastId << QStringLiteral("dialog-information") << text.title
         << text.text << actions << hints << -1;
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

void OpenInDesktop(const std::string& path, QObject* context, std::function<void()> failed) {
    const QString file = QString::fromStdString(path);
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        // Qt looks for other launchers (a browser, say) before it gives up.
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file))) {
            QMetaObject::invokeMethod(context, std::move(failed), Qt::QueuedConnection);
        }
        return;
    }
    // Run as a child, not detached: only its exit status tells that no application took the
    // file. It may stay until that application ends (xdg-open waits for some).
    auto* process = new QProcess(context);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    auto once = std::make_shared<std::function<void()>>(std::move(failed));
    QObject::connect(process, &QProcess::finished, context,
                     [process, once](int code, QProcess::ExitStatus status) {
                         if ((status != QProcess::NormalExit || code != 0) && *once) {
                             std::exchange(*once, nullptr)();
                         }
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, context,
                     [process, once](QProcess::ProcessError error) {
                         if (error == QProcess::FailedToStart) {
                             if (*once) {
                                 std::exchange(*once, nullptr)();
                             }
                             process->deleteLater();
                         }
                     });
    process->start(opener, {file});
}
