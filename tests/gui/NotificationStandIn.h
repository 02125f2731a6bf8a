#pragma once

// A notification service on the session bus that speaks org.freedesktop.Notifications, on a
// connection of its own: it keeps every Notify call, shows actions, and clicks them as a
// desktop does, by its ActionInvoked signal. For desktops made without a notification daemon.

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <vector>

class NotificationStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString appName;
        uint replacesId = 0;
        QString summary;
        QString body;
        QStringList actions;
        uint id = 0;
    };

    NotificationStandIn();
    ~NotificationStandIn() override;
    // False when the name could not be taken (another service holds it).
    bool Registered() const { return m_registered; }
    const std::vector<Call>& Calls() const { return m_calls; }
    // The numbers CloseNotification was called with, in order.
    const std::vector<uint>& Closed() const { return m_closed; }
    // The click on an action of the notification with this number.
    void Click(uint id, const QString& key);
    // Called with each call as it arrives.
    std::function<void(const Call&)> onNotify;

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int timeout);
    QStringList GetCapabilities();
    void CloseNotification(uint id);
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

private:
    QDBusConnection m_bus;
    bool m_registered = false;
    uint m_nextId = 1;
    std::vector<Call> m_calls;
    std::vector<uint> m_closed;
};
