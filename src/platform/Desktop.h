#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <utility>

// What the desktop session offers, over its D-Bus session bus.

// True when the notification area is a StatusNotifierItem host. Such hosts have no double
// click (their activation is the user's click), and Qt's icon then sends its balloons as
// desktop notifications.
bool DesktopHasStatusNotifierHost();

// True when the desktop has a notification service.
bool DesktopHasNotificationService();

// Desktop notifications from one source: a new one replaces the one still on screen, as one
// notification-area icon has one balloon, so a burst of failures shows one notification.
// While the service has not yet answered with the number of the shown one, later texts wait,
// and only the newest is then shown. Actions are offered where the service shows them; a
// click on one reaches the handler with its key, for the notification on screen only.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    struct Action {
        QString key;
        QString label;
    };

    explicit DesktopNotifier(QObject* parent = nullptr);
    void Show(const QString& appName, const QString& title, const QString& text,
              const QList<Action>& actions = {});
    void SetActionHandler(std::function<void(const QString& key)> handler) {
        m_actionHandler = std::move(handler);
    }
    unsigned LastId() const { return m_lastId; }
    // Whether the service said it shows actions; false until it has answered.
    bool ShowsActions() const { return m_showsActions; }

private slots:
    void OnActionInvoked(uint id, const QString& key);

private:
    struct Text {
        QString appName, title, text;
        QList<Action> actions;
    };
    void Send(const Text& text);

    unsigned m_lastId = 0;
    bool m_inFlight = false;
    bool m_showsActions = false;
    std::optional<Text> m_waiting;
    std::function<void(const QString&)> m_actionHandler;
};

// Opens a file in the desktop's application for its kind, through xdg-open where there is one.
// failed runs later, on context's thread, when nothing took the file: no opener, or the opener
// said that no application could open it.
void OpenInDesktop(const std::string& path, QObject* context, std::function<void()> failed);
