#include "app/MonitorApp.h"
#include "platform/VxHttp.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
bool HasDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string name = platform ? platform : "";
    if (!name.empty() && !name.starts_with("xcb") && !name.starts_with("wayland")) {
        return true; // offscreen, vnc and the like need no desktop
    }
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(variable);
        if (value && *value) {
            return true;
        }
    }
    return false;
}
} // namespace

int main(int argc, char** argv) {
    if (!HasDisplay()) {
        std::fprintf(stderr, "quorvil: no display to open a window on (neither DISPLAY nor "
                             "WAYLAND_DISPLAY is set)\n");
        return 1;
    }
    const std::vector<std::string> arguments(argv, argv + argc);
    HttpGlobalInit(); // before any thread
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    MonitorApp().InitInstance(arguments);
    return 0;
}
