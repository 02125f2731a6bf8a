#include "app/MonitorApp.h"
#include "platform/Display.h"
#include "platform/VxHttp.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
