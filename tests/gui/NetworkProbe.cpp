// SPDX-License-Identifier: GPL-3.0-or-later
// Prints what Qt's network information says, as the program would load it, one line at
// start and one on every change:
//   backend networkmanager
//   reachability Online portal false transport Ethernet
// Exits 1 if no backend with reachability and captive portal detection loads.
#include <QCoreApplication>
#include <QMetaEnum>
#include <QNetworkInformation>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    using Feature = QNetworkInformation::Feature;
    if (!QNetworkInformation::loadBackendByFeatures(Feature::Reachability | Feature::CaptivePortal)) {
        std::fprintf(stderr, "network-probe: no network information backend\n");
        return 1;
    }
    QNetworkInformation *info = QNetworkInformation::instance();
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
