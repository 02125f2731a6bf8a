/*
 * Chooses how the program runs: it answers a command-line request and ends, monitors without a
 * window, or opens the main window. Both monitoring paths take the instance guard for the program
 * folder first, and hand over to the running monitor when they are not the first.
 */
#include "app/CommandLine.h"
#include "app/MonitorApp.h"
#include "platform/Display.h"
#include "platform/InstanceGuard.h"
#include "platform/VxHttp.h"
#include "targets/PathOps.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    if (const auto status = AnswerCommandLine(arguments, std::cout, std::cerr)) {
        return *status;
    }
    const bool headless = MonitorApp::HasHeadlessArgument(arguments);
    // Decided before the display check, so that this path also works on a machine without one.
    if (headless) {
        HttpGlobalInit(); // before any thread
        QCoreApplication application(argc, argv);
        InstanceGuard guard(GetProgramFolder());
        if (!guard.IsFirst()) {
            return MonitorApp::HandOver(guard, arguments, std::cerr);
        }
        MonitorApp().InitHeadless(&guard);
        return 0;
    }
    if (!HasDisplay()) {
        std::fprintf(stderr, "quorvil: no display to open a window on (neither DISPLAY nor "
                             "WAYLAND_DISPLAY is set); quorvil --headless monitors without one\n");
        return 1;
    }
    HttpGlobalInit(); // before any thread
    QApplication application(argc, argv);
    // The program can run with its window hidden, so a closed last window must not end it;
    // InitInstance's own loop decides when it is over.
    application.setQuitOnLastWindowClosed(false);
    // One monitor per program folder: a later start hands over to the one that runs.
    InstanceGuard guard(GetProgramFolder());
    if (!guard.IsFirst()) {
        return MonitorApp::HandOver(guard, arguments, std::cerr);
    }
    MonitorApp().InitInstance(arguments, &guard);
    return 0;
}
