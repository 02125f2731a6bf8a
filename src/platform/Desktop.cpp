/*
 * Talks to the session's notification service over D-Bus, asks whether desktop services are
 * present, and opens files with the desktop's own application. Each notification channel has at
 * most one Notify call under way: Show sends or queues, Send's reply handler records the id and
 * then carries out whatever Show or Close left for it. That id links the rest, since replacing,
 * closing and matching incoming signals all depend on it. While a memory path is set, the ids on
 * screen are also kept in a file, so that Remember in a later run can close what an earlier one
 * left behind.
 */
#include "platform/Desktop.h"

#include "platform/AtomicFile.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDesktopServices>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <utility>

namespace {
// Blocks until the bus answers. No session bus, or an error reply, counts as not registered.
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
// The same string serves as bus name and as interface name in the calls below.
const QString NOTIFICATIONS = QStringLiteral("org.freedesktop.Notifications");
const QString NOTIFICATIONS_PATH = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a bus there is nothing to subscribe to or to ask, so m_showsActions keeps its
    // initial value.
    if (!bus.isConnected()) {
        return;
    }
    bus.connect(NOTIFICATIONS, NOTIFICATIONS_PATH, NOTIFICATIONS, QStringLiteral("ActionInvoked"),
                this, SLOT(OnActionInvoked(uint, QString)));
    bus.connect(NOTIFICATIONS, NOTIFICATIONS_PATH, NOTIFICATIONS,
                QStringLiteral("NotificationClosed"), this, SLOT(OnClosed(uint, uint)));
    // Some services show no buttons; offering actions there would promise what is not shown.
    auto* watcher = new QDBusPendingCallWatcher(
        bus.asyncCall(QDBusMessage::createMethodCall(
            NOTIFICATIONS, NOTIFICATIONS_PATH, NOTIFICATIONS, QStringLiteral("GetCapabilities"))),
        this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<QStringList> reply = *w;
        // An error reply counts as no buttons.
        m_showsActions = reply.isValid() && reply.value().contains(QStringLiteral("actions"));
        w->deleteLater();
    });
}

// Replaces what the channel shows. With a call under way only the newest text is kept: for A, B, C
// shown in quick succession, A is sent, B is overwritten by C, and C then goes out with A's id and
// takes its place.
void DesktopNotifier::Show(const QString& appName, const QString& title, const QString& text,
                           const QList<Action>& actions, Urgency urgency, int channel) {
    Channel& slot = m_channels[Index(channel)];
    // A newer Show cancels an earlier Close that was still waiting for the id.
    slot.closeWhenShown = false;
    if (slot.inFlight) {
        slot.waiting = Text{appName, title, text, actions, urgency};
        return;
    }
    Send(channel, {appName, title, text, actions, urgency});
}

// Takes the channel's notification off the screen and drops a queued text. While Notify is
// unanswered the id is not known yet, so the wish is only noted and the reply handler calls this
// again.
void DesktopNotifier::Close(int channel) {
    Channel& slot = m_channels[Index(channel)];
    slot.waiting.reset();
    if (slot.inFlight) {
        slot.closeWhenShown = true;
        return;
    }
    if (slot.lastId != 0) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            NOTIFICATIONS, NOTIFICATIONS_PATH, NOTIFICATIONS, QStringLiteral("CloseNotification"));
        // Zeroed before the service confirms, so the NotificationClosed that follows matches no
        // channel and the next Show starts a new notification.
        call << std::exchange(slot.lastId, 0u);
        QDBusConnection::sessionBus().asyncCall(call);
        WriteMemory();
    }
}

// Sets where ids are kept and closes those a former run left there. The D-Bus queries for the bus
// id and the service's owner block until answered.
void DesktopNotifier::Remember(const QString& path) {
    m_memoryPath = path;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        const QDBusReply<QString> id = bus.interface()->call(QStringLiteral("GetId"));
        m_busId = id.isValid() ? id.value() : QString();
        const QDBusReply<QString> owner = bus.interface()->serviceOwner(NOTIFICATIONS);
        m_service = owner.isValid() ? owner.value() : QString();
    }
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QJsonObject last = QJsonDocument::fromJson(file.readAll()).object();
        // Ids mean something only to the service instance that gave them out; after a new login or
        // a restarted service the same number could be another program's notification. The empty
        // checks matter because a missing or malformed file also yields empty strings, which would
        // otherwise compare equal.
        if (!m_busId.isEmpty() && !m_service.isEmpty() &&
            last.value(QStringLiteral("bus")).toString() == m_busId &&
            last.value(QStringLiteral("service")).toString() == m_service) {
            for (const QJsonValue id : last.value(QStringLiteral("ids")).toArray()) {
                const auto number = static_cast<uint>(id.toInteger());
                if (number != 0) {
                    QDBusMessage call = QDBusMessage::createMethodCall(
                        NOTIFICATIONS, NOTIFICATIONS_PATH, NOTIFICATIONS,
                        QStringLiteral("CloseNotification"));
                    call << number;
                    bus.asyncCall(call);
                }
            }
        }
    }
    // With no channel on screen this removes the file, so the old ids are not closed a second
    // time.
    WriteMemory();
}

// The file exists only while some channel has an id: with ids 7 and 0 it holds [7], and once both
// are 0 it is deleted.
void DesktopNotifier::WriteMemory() {
    if (m_memoryPath.isEmpty()) {
        return;
    }
    QJsonArray ids;
    for (const Channel& slot : m_channels) {
        if (slot.lastId != 0) {
            ids.append(static_cast<qint64>(slot.lastId));
        }
    }
    if (ids.isEmpty()) {
        QFile::remove(m_memoryPath);
        return;
    }
    QJsonObject memory;
    memory[QStringLiteral("bus")] = m_busId;
    memory[QStringLiteral("service")] = m_service;
    memory[QStringLiteral("ids")] = ids;
    WriteFileAtomically(m_memoryPath.toStdString(), QJsonDocument(memory).toJson().toStdString());
}

void DesktopNotifier::OnActionInvoked(uint id, const QString& key) {
    // Every program's notifications raise this signal; only ours, and only those on screen,
    // count.
    for (int channel = 0; channel < CHANNELS; ++channel) {
        // 0 marks a channel with nothing on screen, so it must not match.
        if (id != 0 && id == m_channels[Index(channel)].lastId && m_actionHandler) {
            m_actionHandler(channel, key);
            return;
        }
    }
}

void DesktopNotifier::OnClosed(uint id, uint) {
    // Gone from the screen: a later one is a new notification, not a replacement.
    bool ours = false;
    for (Channel& slot : m_channels) {
        if (id != 0 && slot.lastId == id) {
            slot.lastId = 0;
            ours = true;
        }
    }
    if (ours) {
        WriteMemory();
    }
}

void DesktopNotifier::Send(int channel, const Text& text) {
    QDBusMessage call = QDBusMessage::createMethodCall(NOTIFICATIONS, NOTIFICATIONS_PATH,
                                                       NOTIFICATIONS, QStringLiteral("Notify"));
    QVariantMap hints;
    const bool critical = text.urgency == Urgency::CRITICAL;
    // The service expects this hint as a byte, hence uchar rather than a plain int.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(critical ? 2 : 1));
    QStringList actions;
    for (const Action& action : text.actions) {
        // Keys and labels alternate in one flat list, so two actions become four entries.
        actions << action.key << action.label;
    }
    // -1: the server's own time on screen; 0: until dismissed.
    const int expire = text.urgency == Urgency::NORMAL ? -1 : 0;
    Channel& slot = m_channels[Index(channel)];
    // The argument order and types are Notify's signature. A lastId of 0 asks for a new
    // notification, any other value replaces that one.
    call << text.appName << slot.lastId << QStringLiteral("dialog-information") << text.title
         << text.text << actions << hints << expire;
    // Asynchronous: a slow notification service never holds the window up.
    slot.inFlight = true;
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, channel](QDBusPendingCallWatcher* w) {
                Channel& done = m_channels[Index(channel)];
                const QDBusPendingReply<unsigned> reply = *w;
                if (reply.isValid()) {
                    // The service that numbered it: a later run closes it only there.
                    m_service = reply.reply().service();
                    // A replacement normally comes back with the same id, and then the file needs
                    // no rewrite.
                    if (std::exchange(done.lastId, reply.value()) != reply.value()) {
                        WriteMemory();
                    }
                }
                w->deleteLater();
                // Must be cleared before Close below, which would otherwise just note the wish
                // again. A queued text and a pending close cannot both be set, as Show clears the
                // one and Close the other.
                done.inFlight = false;
                if (done.waiting) {
                    // Moved out of the slot before sending, so that the next reply does not send
                    // it again.
                    const Text next = *std::exchange(done.waiting, std::nullopt);
                    Send(channel, next);
                } else if (std::exchange(done.closeWhenShown, false)) {
                    Close(channel);
                }
            });
}

// Opens path without waiting for the result; failed runs at most once. The handlers and the
// process are tied to context, so nothing is reported after it is destroyed.
void OpenInDesktop(const std::string& path, QObject* context, std::function<void()> failed) {
    const QString file = QString::fromStdString(path);
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        // Qt looks for other launchers (a browser, say) before it gives up.
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file))) {
            // Queued, so failed runs from the event loop and not inside this call.
            QMetaObject::invokeMethod(context, std::move(failed), Qt::QueuedConnection);
        }
        return;
    }
    // Run as a child, not detached: only its exit status tells that no application took the
    // file. It may stay until that application ends (xdg-open waits for some).
    auto* process = new QProcess(context);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // Shared by both handlers, and emptied by whichever calls it first.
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
                         // Only a failed start is handled here, because finished does not follow
                         // it. A crash raises both signals and is left to the handler above.
                         if (error == QProcess::FailedToStart) {
                             if (*once) {
                                 std::exchange(*once, nullptr)();
                             }
                             process->deleteLater();
                         }
                     });
    // The path is passed as one argument without a shell, so spaces and quotes in it need no
    // escaping.
    process->start(opener, {file});
}
