#pragma once

#include <QIcon>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Desktop.h"
class QMenu;
class QSystemTrayIcon;
class QWidget;

// The notification-area icon. It keeps its picture and tip whether or not it is shown, so
// that showing it later shows the current state.
class TrayIcon {
public:
    using NotificationAction = DesktopNotifier::Action;
    using Urgency = DesktopNotifier::Urgency;
    // Each its own notification on screen: a newer one replaces only its own kind.
    // ALERT: what fails; RECOVERY: what answers again; PAUSE: checks held back; NEWS: the
    // program's own files; MAIL: alert mail that does not go out; WARNING: what answers with a
    // warning.
    enum class Channel { ALERT, RECOVERY, PAUSE, NEWS, MAIL, WARNING };
    static constexpr std::size_t TIP_BYTES = 127;
    static constexpr std::size_t BALLOON_TITLE_BYTES = 63;
    static constexpr std::size_t BALLOON_TEXT_BYTES = 255;

    TrayIcon();
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    void SetWindow(QWidget* window);
    void SetCallbackMessage(unsigned message);
    void SetIcon(const QIcon& icon);
    void SetTip(std::string_view text);
    // The name notifications carry; the tip's until set.
    void SetAppName(std::string_view name) { m_appName = name; }
    void SetMenu(QMenu* menu);

    void AddIcon();
    void ModifyIcon();
    void DeleteIcon();
    // Through the desktop's notification service where one runs, whatever the window does
    // (with the actions, where it shows them; the text whole), else as the icon's balloon while
    // the icon is shown (cut to its sizes).
    void ShowBalloon(std::string_view title, std::string_view text,
                     const QList<NotificationAction>& actions = {},
                     Urgency urgency = Urgency::NORMAL, Channel channel = Channel::ALERT);
    // Takes a channel's notification off the screen.
    void CloseBalloon(Channel channel);
    // Where a click on a notification's action goes: its channel and key.
    void SetActionHandler(std::function<void(Channel channel, const QString& key)> handler);

    // The title and text a balloon carries: cut to 63 and 255 bytes, never inside a character.
    static std::pair<std::string, std::string> BalloonTexts(std::string_view title,
                                                            std::string_view text);

    bool IsShown() const;
    // Whether the desktop's notification service shows actions.
    bool ShowsActions() const { return m_notifier->ShowsActions(); }
    unsigned Id() const { return m_id; }
    unsigned CallbackMessage() const { return m_callbackMessage; }
    const QIcon& Icon() const { return m_icon; }
    const std::string& Tip() const { return m_tip; }
    // The platform icon, for its activation signal; null before SetWindow.
    QSystemTrayIcon* Native() const { return m_native.get(); }

private:
    unsigned m_id;
    unsigned m_callbackMessage = 0;
    QIcon m_icon;
    std::string m_tip;
    std::string m_appName;
    std::unique_ptr<QSystemTrayIcon> m_native;
    std::unique_ptr<DesktopNotifier> m_notifier;
};
