/*
 * Chooses between the executable's own folder and the user's data folder, making the latter only
 * when asked to.
 */
#include "platform/ProgramFolder.h"

#include <QDir>
#include <QStandardPaths>

#include <unistd.h>

std::string UserDataFolder() {
    return (QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
            QStringLiteral("/Quorvil"))
        .toStdString();
}

std::string ResolveProgramFolder(const std::string& executableFolder, bool make) {
    // The system's program folders stay untouched even for root, who may write there.
    const bool system = executableFolder == "/usr" || executableFolder.rfind("/usr/", 0) == 0;
    // The system test compares with "/usr/" including its last slash, so "/usr2/app" is not taken
    // for a system folder.
    if (!system && ::access(executableFolder.c_str(), W_OK) == 0) {
        return executableFolder;
    }
    const std::string data = UserDataFolder();
    if (make) {
        QDir().mkpath(QString::fromStdString(data));
    }
    return data;
}
