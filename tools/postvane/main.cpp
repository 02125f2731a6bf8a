// Postvane: Quorvil's mail program.
//   Postvane                   the settings window
//   Postvane MESSAGE REPLY     sends the alert of the message file, then writes the reply file
//   Postvane --test-mail       sends a test mail and prints the outcome
//   Postvane --set-password    stores one line of standard input (asked for at a terminal)
//                              as the password
#include "Postvane.h"
#include "PostvaneWindow.h"

#include "app/Pictures.h"
#include "platform/Display.h"
#include "platform/ModulePath.h"
#include "platform/PathText.h"
#include "platform/ProgramFolder.h"
#include "platform/VxHttp.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {
QString IniPath() {
    const std::string folder = ResolveProgramFolder(GetFolderPart(GetModulePath()));
    return QString::fromStdString(JoinPath(folder, SETTINGS_FILE));
}

int Usage() {
    std::fprintf(stderr,
                 "usage: Postvane [MESSAGE-FILE REPLY-FILE | --test-mail | --set-password]\n");
    return 2;
}
} // namespace

int main(int argc, char** argv) {
    HttpGlobalInit(); // libcurl's set-up, before any thread
    const std::string first = argc > 1 ? argv[1] : "";
    if (argc == 1) {
        if (!HasDisplay()) {
            std::fprintf(stderr,
                         "Postvane: no display for the settings window; edit %s or use "
                         "--set-password and --test-mail\n",
                         IniPath().toLocal8Bit().constData());
            return 1;
        }
        QApplication application(argc, argv);
        // Installed, the desktop's theme has the program's icon; in a build folder it is drawn.
        QApplication::setWindowIcon(
            QIcon::fromTheme(QStringLiteral("org.quorvil.Quorvil"), MakeProgramIcon(false)));
        QApplication::setDesktopFileName(QStringLiteral("org.quorvil.Postvane"));
        PostvaneWindow window(IniPath());
        window.show();
        return application.exec();
    }
    QCoreApplication application(argc, argv); // the keyring answers through its event loop
    if (argc == 2 && first == "--test-mail") {
        return RunTestMail(IniPath(), std::cout);
    }
    if (argc == 2 && first == "--set-password") {
        return RunSetPassword(IniPath(), STDIN_FILENO, std::cout);
    }
    if (argc == 3 && first.rfind("--", 0) != 0) {
        return RunExchange(IniPath(), argv[1], argv[2]);
    }
    return Usage();
}
