#include "app/MonitorApp.h"

#include "app/Commands.h"
#include "app/DlgMain.h"
#include "platform/InstanceGuard.h"
#include "platform/SignalBridge.h"
#include "targets/PathOps.h"

#include <QApplication>
#include <QEventLoop>
#include <QWidget>

#include <algorithm>
#include <csignal>
#include <ostream>

bool MonitorApp::HasTaskArgument(const std::vector<std::string>& arguments) {
    return arguments.size() > 1 &&
           std::find(arguments.begin() + 1, arguments.end(), "-task") != arguments.end();
}

int MonitorApp::HandOver(const InstanceGuard& guard, const std::vector<std::string>& arguments,
                         std::ostream& errors) {
    if (HasTaskArgument(arguments) || guard.AskToShow()) {
        return 0;
    }
    errors << "quorvil: Quorvil already runs for this folder (" << GetProgramFolder()
           << ") and cannot be reached; is it another user's?" << std::endl;
    return 1;
}

bool MonitorApp::InitInstance(const std::vector<std::string>& arguments, InstanceGuard* guard) {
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
    if (guard) {
        QObject::connect(guard, &InstanceGuard::ShowRequested, &dlg,
                         [&dlg] { dlg.PostCommand(ID_OPEN); });
    }
    if (HasTaskArgument(arguments)) {
        dlg.StartHidden();
    } else {
        dlg.show();
    }
    loop.exec();
    return false;
}
