#include "app/MonitorApp.h"

#include "app/Commands.h"
#include "app/DlgMain.h"
#include "app/Notifications.h"
#include "engine/ControlRequests.h"
#include "engine/Monitor.h"
#include "platform/InstanceGuard.h"
#include "platform/SignalBridge.h"
#include "targets/PathOps.h"

#include <QApplication>
#include <QEventLoop>
#include <QWidget>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <ostream>

bool MonitorApp::HasTaskArgument(const std::vector<std::string>& arguments) {
    return arguments.size() > 1 &&
           std::find(arguments.begin() + 1, arguments.end(), "-task") != arguments.end();
}

bool MonitorApp::HasHeadlessArgument(const std::vector<std::string>& arguments) {
    return arguments.size() > 1 &&
           std::find(arguments.begin() + 1, arguments.end(), "--headless") != arguments.end();
}

int MonitorApp::HandOver(const InstanceGuard& guard, const std::vector<std::string>& arguments,
                         std::ostream& errors) {
    const std::string folder = GetProgramFolder();
    // Another user's monitor on a shared folder: no second one, and nothing to ask.
    if (!guard.Refusal().empty()) {
        errors << "quorvil: " << guard.Refusal() << std::endl;
        return 1;
    }
    // A start without a window asks the running one for nothing.
    if (HasTaskArgument(arguments) || HasHeadlessArgument(arguments)) {
        return 0;
    }
    ControlCall show;
    show.kind = ControlKind::SHOW;
    const ControlAnswer answer = InstanceGuard::Ask(folder, EncodeControlCall(show),
                                                    HAND_OVER_ANSWER_MS, HAND_OVER_LISTEN_MS);
    if (answer.kind == ControlAnswer::Kind::ANSWERED) {
        // A monitor without a window says so: this start has nothing to show either.
        const auto reply = DecodeControlReply(answer.reply);
        if (reply && reply->status != CONTROL_DONE) {
            errors << reply->text << std::flush;
            return 1;
        }
        return 0;
    }
    errors << "quorvil: Quorvil already runs for this folder (" << folder << ", " << guard.Holder()
           << ") and cannot be reached: " << answer.problem << std::endl;
    return 1;
}

bool MonitorApp::InitHeadless(InstanceGuard* guard) {
    SignalBridge endRequests({SIGTERM, SIGINT, SIGHUP});
    Monitor monitor(GetProgramFolder());
    Notifications notifications(monitor); // where the session has a bus and a service
    QEventLoop loop;
    QObject::connect(&endRequests, &SignalBridge::Raised, &loop, &QEventLoop::quit);
    if (guard && !guard->Listen([&monitor](const std::string& request) {
            return monitor.AnswerControl(request);
        })) {
        std::cerr << "quorvil: scripts and later starts cannot reach this Quorvil: "
                  << guard->Problem() << std::endl;
    }
    monitor.Start();
    loop.exec();
    // Everything that waits is written. Nothing here edits the targets or the window's values:
    // Settings.txt stays as it was.
    monitor.Stop();
    return false;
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
    // Scripts and later starts are answered from now on; where they cannot be, it is said.
    if (guard && !guard->Listen([&dlg](const std::string& request) {
            return dlg.Engine().AnswerControl(request);
        })) {
        std::cerr << "quorvil: scripts and later starts cannot reach this Quorvil: "
                  << guard->Problem() << std::endl;
    }
    if (HasTaskArgument(arguments)) {
        dlg.StartHidden();
    } else {
        dlg.show();
    }
    loop.exec();
    return false;
}
