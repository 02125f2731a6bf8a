// SPDX-License-Identifier: GPL-3.0-or-later
// Prints what the program's own watch of this computer's services says, one line at start and
// one on every change, and the resumes logind announces:
//   report noNetwork false portal false connected true answers true
//   resumed
// NetworkManager is asked every second here and may take half a second to answer, so that a
// test sees a silent one lose its word quickly.
#include "platform/SystemWatch.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    SystemWatch watch(nullptr, 1000, 500);
    // A round trip: the bus has the subscriptions before the first line says the probe is ready.
    QDBusConnection::systemBus().interface()->serviceOwner(
        QStringLiteral("org.freedesktop.login1"));
    const auto print = [&watch] {
        const DesktopReport r = watch.Report();
        std::printf("report noNetwork %s portal %s connected %s answers %s\n",
                    r.noNetwork ? "true" : "false", r.portal ? "true" : "false",
                    r.connected ? "true" : "false",
                    watch.NetworkManagerAnswers() ? "true" : "false");
        std::fflush(stdout);
    };
    print();
    QObject::connect(&watch, &SystemWatch::NetworkChanged, &app, print);
    QObject::connect(&watch, &SystemWatch::Resumed, &app, [] {
        std::printf("resumed\n");
        std::fflush(stdout);
    });
    return QCoreApplication::exec();
}
