#pragma once

#include "engine/Notice.h"

#include <QObject>

#include <functional>
#include <memory>

class DesktopNotifier;
class Monitor;

// The desktop's face of a monitor's alarms: each notice it raises goes to the desktop's
// notification service, whatever any window does, with its buttons where the service shows
// them; a click on one goes back to the monitor. Where no service runs, a notice goes to the
// fallback (a tray icon's balloon), if there is one.
class Notifications : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t TITLE_BYTES = 63;
    // Which of its notifications are on screen, for the next run to take off.
    static constexpr const char* MEMORY_FILE_NAME = "Notifications.json";

    explicit Notifications(Monitor& monitor, QObject* parent = nullptr);
    ~Notifications() override;

    void Show(const Notice& notice);
    void Close(NoticeChannel channel);
    // Whether the desktop's notification service shows actions.
    bool ShowsActions() const;
    void SetFallback(std::function<void(const Notice&)> fallback) {
        m_fallback = std::move(fallback);
    }

private:
    Monitor& m_monitor;
    std::unique_ptr<DesktopNotifier> m_notifier;
    std::function<void(const Notice&)> m_fallback;
};
