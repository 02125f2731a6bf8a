#include "app/MonitorApp.h"

#include "app/DlgMain.h"
#include "platform/SignalBridge.h"
#include "targets/PathOps.h"

#include <QApplication>
#include <QEventLoop>
#include <QWidget>

#include <algorithm>
#include <csignal>

bool MonitorApp::HasTaskArgument(const std::vector<std::string>& arguments) {
    return arguments.size() > 1 &&
           std::find(arguments.begin() + 1, arguments.end(), "-task") != arguments.end();
}

bool MonitorApp::InitInstance(const std::vector<std::string>& arguments) {
    // Logout and Ctrl+C end the program like Exit, with the settings saved.
    SignalBridge endRequests({SIGTERM, SIGINT, SIGHUP});
    DlgMain dlg(GetProgramFolder());
    QEventLoop loop;
    QObject::connect(&dlg, &QDialog::finished, &loop, &QEventLoop::quit);
    QObject::connect(&endRequests, &SignalBridge::Raised, &dlg, [&dlg] {
        // Menus and dialogs open on top must end first, or their loops would hold ours.
        while (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
        }
        while (QWidget* modal = QApplication::activeModalWidget()) {
            if (modal == &dlg || !modal->close()) {
                break;
            }
        }
        dlg.close();
    });
    if (HasTaskArgument(arguments)) {
        dlg.StartHidden();
    } else {
        dlg.show();
    }
    loop.exec();
    return false;
}
