// SPDX-License-Identifier: GPL-3.0-or-later
// Prints what Qt's network information says, as the program would load it, one line at
// start and one on every change, and logind's announcements of sleep and resume as Qt's D-Bus
// hears them from the owner of org.freedesktop.login1:
//   backend networkmanager
//   reachability Online portal false transport Ethernet
//   PrepareForSleep false
// Exits 1 if no backend with reachability and captive portal detection loads.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMetaEnum>
#include <QNetworkInformation>

#include <cstdio>

namespace {
class SleepWatch : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void prepareForSleep(bool start) {
        std::printf("PrepareForSleep %s\n", start ? "true" : "false");
        std::fflush(stdout);
    }
};
} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    SleepWatch sleepWatch;
    QDBusConnection bus = QDBusConnection::systemBus();
    bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                &sleepWatch, SLOT(prepareForSleep(bool)));
    // A round trip: the bus has the subscription before the first line says the probe is ready.
    bus.interface()->serviceOwner(QStringLiteral("org.freedesktop.login1"));
    using Feature = QNetworkInformation::Feature;
    if (!QNetworkInformation::loadBackendByFeatures(Feature::Reachability |
                                                    Feature::CaptivePortal)) {
        std::fprintf(stderr, "network-probe: no network information backend\n");
        return 1;
    }
    QNetworkInformation* info = QNetworkInformation::instance();
    std::printf("backend %s\n", qPrintable(info->backendName()));
    const auto print = [info] {
        std::printf("reachability %s portal %s transport %s\n",
                    QMetaEnum::fromType<QNetworkInformation::Reachability>().valueToKey(
                        int(info->reachability())),
                    info->isBehindCaptivePortal() ? "true" : "false",
                    QMetaEnum::fromType<QNetworkInformation::TransportMedium>().valueToKey(
                        int(info->transportMedium())));
        std::fflush(stdout);
    };
    print();
    QObject::connect(info, &QNetworkInformation::reachabilityChanged, &app, print);
    QObject::connect(info, &QNetworkInformation::isBehindCaptivePortalChanged, &app, print);
    QObject::connect(info, &QNetworkInformation::transportMediumChanged, &app, print);
    return QCoreApplication::exec();
}

#include "NetworkProbe.moc"
