#include "app/Notifications.h"

#include "engine/Monitor.h"
#include "platform/Desktop.h"
#include "platform/PathText.h"
#include "targets/TextServices.h"

namespace {
QString ToQt(const std::string& text) {
    return QString::fromStdString(text);
}
} // namespace

Notifications::Notifications(Monitor& monitor, QObject* parent)
    : QObject(parent), m_monitor(monitor), m_notifier(std::make_unique<DesktopNotifier>()) {
    connect(&monitor, &Monitor::NoticeRaised, this, &Notifications::Show);
    connect(&monitor, &Monitor::NoticeClosed, this, &Notifications::Close);
    m_notifier->SetActionHandler([this](int channel, const QString& key) {
        m_monitor.OnNotificationAction(static_cast<NoticeChannel>(channel), key.toStdString());
    });
    if (!monitor.ProgramFolder().empty()) {
        m_notifier->Remember(
            QString::fromStdString(JoinPath(monitor.ProgramFolder(), MEMORY_FILE_NAME)));
    }
}

Notifications::~Notifications() = default;

void Notifications::Show(const Notice& notice) {
    if (!DesktopHasNotificationService()) {
        // Like a tray icon itself, its balloon is only seen while the icon is shown.
        if (m_fallback) {
            m_fallback(notice);
        }
        return;
    }
    // An alarm must reach the person whether a window is open, covered, hidden or absent. The
    // newest of each kind replaces the last one and carries its buttons; the text goes whole.
    QList<DesktopNotifier::Action> actions;
    if (m_notifier->ShowsActions()) {
        for (const NoticeAction& action : notice.actions) {
            actions.append({ToQt(action.key), ToQt(action.label)});
        }
    }
    const auto urgency =
        notice.urgency == NoticeUrgency::CRITICAL  ? DesktopNotifier::Urgency::CRITICAL
        : notice.urgency == NoticeUrgency::LASTING ? DesktopNotifier::Urgency::LASTING
                                                   : DesktopNotifier::Urgency::NORMAL;
    m_notifier->Show(ToQt(LoadResString(102)), ToQt(CutToBytes(notice.title, TITLE_BYTES)),
                     ToQt(notice.text), actions, urgency, static_cast<int>(notice.channel));
}

void Notifications::Close(NoticeChannel channel) {
    m_notifier->Close(static_cast<int>(channel));
}

bool Notifications::ShowsActions() const {
    return m_notifier->ShowsActions();
}
