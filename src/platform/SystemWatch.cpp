#include "platform/SystemWatch.h"

#include <QDBusConnection>
#include <QNetworkInformation>

SystemWatch::SystemWatch(QObject* parent) : QObject(parent) {
    // Only NetworkManager's view: other backends guess from routes, which the kernel's own
    // signs already cover, and would call a computer without a default route disconnected.
    if (QNetworkInformation::loadBackendByName(u"networkmanager")) {
        QNetworkInformation* info = QNetworkInformation::instance();
        connect(info, &QNetworkInformation::reachabilityChanged, this,
                &SystemWatch::NetworkChanged);
        connect(info, &QNetworkInformation::isBehindCaptivePortalChanged, this,
                &SystemWatch::NetworkChanged);
    }
    // Connected by service name, so only the owner of logind's name is heard.
    QDBusConnection::systemBus().connect(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
        SLOT(OnPrepareForSleep(bool)));
}

DesktopReport SystemWatch::Report() const {
    const QNetworkInformation* info = QNetworkInformation::instance();
    if (!info) {
        return {};
    }
    using Reach = QNetworkInformation::Reachability;
    const Reach reach = info->reachability();
    DesktopReport report;
    report.noNetwork = reach == Reach::Disconnected;
    report.portal = info->isBehindCaptivePortal();
    report.connected = reach == Reach::Online && !report.portal;
    return report;
}

void SystemWatch::OnPrepareForSleep(bool sleeping) {
    if (!sleeping) {
        emit Resumed();
    }
}
