#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <array>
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

// Desktop notifications from one source, in a few channels: within a channel a new one
// replaces the one still on screen, as one notification-area icon has one balloon, so a burst
// of failures shows one notification; each channel has its own on screen. While the service
// has not yet answered with the number of a channel's shown one, later texts wait, and only
// the newest is then shown. Actions are offered where the service shows them; a click on one
// reaches the handler with its channel and key, for a notification on screen only.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    struct Action {
        QString key;
        QString label;
    };
    // NORMAL: the server's own time on screen; CRITICAL: kept until dismissed or acted on;
    // LASTING: the same for news that is not an alarm (normal urgency, never expiring).
    enum class Urgency { NORMAL, CRITICAL, LASTING };
    static constexpr int CHANNELS = 6;

    explicit DesktopNotifier(QObject* parent = nullptr);
    void Show(const QString& appName, const QString& title, const QString& text,
              const QList<Action>& actions = {}, Urgency urgency = Urgency::NORMAL,
              int channel = 0);
    // Takes the channel's notification off the screen, if one is there.
    void Close(int channel);
    // Keeps the numbers of its notifications on screen in this file, so that the next run
    // takes off the screen what this one left there (its buttons would act on nothing, its
    // words may no longer be true); and does so now for the last run's. Only the same service
    // on the same bus is asked: another's numbers belong to other programs.
    void Remember(const QString& path);
    void SetActionHandler(std::function<void(int channel, const QString& key)> handler) {
        m_actionHandler = std::move(handler);
    }
    unsigned LastId(int channel = 0) const { return m_channels[Index(channel)].lastId; }
    // Whether the service said it shows actions; false until it has answered.
    bool ShowsActions() const { return m_showsActions; }

private slots:
    void OnActionInvoked(uint id, const QString& key);
    void OnClosed(uint id, uint reason);

private:
    struct Text {
        QString appName, title, text;
        QList<Action> actions;
        Urgency urgency = Urgency::NORMAL;
    };
    struct Channel {
        unsigned lastId = 0;
        bool inFlight = false;
        bool closeWhenShown = false;
        std::optional<Text> waiting;
    };
    static std::size_t Index(int channel) {
        return channel >= 0 && channel < CHANNELS ? static_cast<std::size_t>(channel) : 0;
    }
    void Send(int channel, const Text& text);
    void WriteMemory();

    std::array<Channel, CHANNELS> m_channels;
    QString m_memoryPath;
    QString m_busId;   // the session bus's own id
    QString m_service; // the unique name of the service that gave the numbers
    bool m_showsActions = false;
    std::function<void(int, const QString&)> m_actionHandler;
};

// Opens a file in the desktop's application for its kind, through xdg-open where there is one.
// failed runs later, on context's thread, when nothing took the file: no opener, or the opener
// said that no application could open it.
void OpenInDesktop(const std::string& path, QObject* context, std::function<void()> failed);
