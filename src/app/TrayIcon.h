#pragma once

#include <QIcon>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

class QMenu;
class QSystemTrayIcon;
class QWidget;

// The notification-area icon. It keeps its picture and tip whether or not it is shown, so
// that showing it later shows the current state.
class TrayIcon {
public:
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
    void SetMenu(QMenu* menu);

    void AddIcon();
    void ModifyIcon();
    void DeleteIcon();
    // The icon's balloon, while the icon is shown (cut to its sizes): where the desktop has no
    // notification service, notices come here.
    void ShowBalloon(std::string_view title, std::string_view text, bool warning = false);

    // The title and text a balloon carries: cut to 63 and 255 bytes, never inside a character.
    static std::pair<std::string, std::string> BalloonTexts(std::string_view title,
                                                            std::string_view text);

    bool IsShown() const;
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
    std::unique_ptr<QSystemTrayIcon> m_native;
};
