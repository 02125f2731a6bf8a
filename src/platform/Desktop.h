#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>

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
// and only the newest is then shown.
class DesktopNotifier : public QObject {
public:
    using QObject::QObject;
    void Show(const QString& appName, const QString& title, const QString& text);
    unsigned LastId() const { return m_lastId; }

private:
    struct Text {
        QString appName, title, text;
    };
    void Send(const Text& text);

    unsigned m_lastId = 0;
    bool m_inFlight = false;
    std::optional<Text> m_waiting;
};

// Opens a file in the desktop's application for its kind, through xdg-open where there is one.
// failed runs later, on context's thread, when nothing took the file: no opener, or the opener
// said that no application could open it.
void OpenInDesktop(const std::string& path, QObject* context, std::function<void()> failed);
