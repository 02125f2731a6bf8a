#include "app/TrayIcon.h"

#include "targets/TextServices.h"

#include <QSystemTrayIcon>

#include <atomic>

namespace {
std::atomic<unsigned> g_nextTrayId{0};

QString ToQt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
} // namespace

TrayIcon::TrayIcon() : m_id(g_nextTrayId++), m_notifier(std::make_unique<DesktopNotifier>()) {}

TrayIcon::~TrayIcon() = default;

// The platform icon reports to the window through signals the window connects itself, so
// the window is not kept here; this record owns the icon and removes it itself.
void TrayIcon::SetWindow([[maybe_unused]] QWidget* window) {
    m_native = std::make_unique<QSystemTrayIcon>();
    m_native->setIcon(m_icon);
    m_native->setToolTip(ToQt(m_tip));
}

void TrayIcon::SetCallbackMessage(unsigned message) {
    m_callbackMessage = message;
}

void TrayIcon::SetIcon(const QIcon& icon) {
    m_icon = icon;
}

void TrayIcon::SetTip(std::string_view text) {
    m_tip = CutToBytes(text, TIP_BYTES);
}

void TrayIcon::SetMenu(QMenu* menu) {
    if (m_native) {
        m_native->setContextMenu(menu);
    }
}

void TrayIcon::AddIcon() {
    if (m_native) {
        ModifyIcon();
        m_native->show();
    }
}

void TrayIcon::ModifyIcon() {
    if (m_native) {
        m_native->setIcon(m_icon);
        m_native->setToolTip(ToQt(m_tip));
    }
}

void TrayIcon::DeleteIcon() {
    if (m_native) {
        m_native->hide();
    }
}

std::pair<std::string, std::string> TrayIcon::BalloonTexts(std::string_view title,
                                                           std::string_view text) {
    return {CutToBytes(title, BALLOON_TITLE_BYTES), CutToBytes(text, BALLOON_TEXT_BYTES)};
}

void TrayIcon::ShowBalloon(std::string_view title, std::string_view text,
                           const QList<NotificationAction>& actions, Urgency urgency,
                           Channel channel) {
    const auto [cutTitle, cutText] = BalloonTexts(title, text);
    if (DesktopHasNotificationService()) {
        // An alarm must reach the person whether the window is open, covered or hidden. Qt
        // would send every balloon as a new notification, without actions; ours replaces the
        // last one of its kind and carries them.
        m_notifier->Show(ToQt(m_appName.empty() ? m_tip : m_appName), ToQt(cutTitle), ToQt(text),
                         m_notifier->ShowsActions() ? actions : QList<NotificationAction>(),
                         urgency, static_cast<int>(channel));
    } else if (m_native && m_native->isVisible()) {
        // Like the icon itself, its balloon is only seen while the icon is shown.
        m_native->showMessage(ToQt(cutTitle), ToQt(cutText),
                              urgency == Urgency::CRITICAL ? QSystemTrayIcon::Warning
                                                           : QSystemTrayIcon::Information);
    }
}

void TrayIcon::CloseBalloon(Channel channel) {
    m_notifier->Close(static_cast<int>(channel));
}

void TrayIcon::SetActionHandler(std::function<void(Channel channel, const QString& key)> handler) {
    m_notifier->SetActionHandler([handler = std::move(handler)](int channel, const QString& key) {
        handler(static_cast<Channel>(channel), key);
    });
}

bool TrayIcon::IsShown() const {
    return m_native && m_native->isVisible();
}
