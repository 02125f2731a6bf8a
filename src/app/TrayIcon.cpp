/*
 * Keeps the picture, tip and callback number of a tray icon, and passes them to a QSystemTrayIcon
 * once SetWindow has created one. SetIcon and SetTip change only the stored state; ModifyIcon or
 * AddIcon brings it to the platform icon. Before SetWindow the calls that need the platform icon
 * do nothing.
 */
#include "app/TrayIcon.h"

#include "targets/TextServices.h"

#include <QSystemTrayIcon>

#include <atomic>

namespace {
// Atomic, so that icons created on different threads still get different numbers.
std::atomic<unsigned> g_nextTrayId{0};

QString ToQt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
} // namespace

TrayIcon::TrayIcon() : m_id(g_nextTrayId++) {}

TrayIcon::~TrayIcon() = default;

// The platform icon reports to the window through signals the window connects itself, so
// the window is not kept here; this record owns the icon and removes it itself.
void TrayIcon::SetWindow([[maybe_unused]] QWidget* window) {
    // A second call replaces the platform icon: the new one has the stored picture and tip, but is
    // hidden and has no menu until AddIcon and SetMenu are called again.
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
    // The menu is not remembered, so SetMenu has to come after SetWindow.
    if (m_native) {
        m_native->setContextMenu(menu);
    }
}

void TrayIcon::AddIcon() {
    if (m_native) {
        // Refreshes first, so that the icon does not appear with an outdated picture or tip.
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

void TrayIcon::ShowBalloon(std::string_view title, std::string_view text, bool warning) {
    const auto [cutTitle, cutText] = BalloonTexts(title, text);
    if (m_native && m_native->isVisible()) {
        m_native->showMessage(ToQt(cutTitle), ToQt(cutText),
                              warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
    }
}

bool TrayIcon::IsShown() const {
    return m_native && m_native->isVisible();
}
