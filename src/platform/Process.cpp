#include "platform/Process.h"

#include <QProcess>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

bool LaunchDetached(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& folder) {
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        ::access(program.c_str(), X_OK) != 0) {
        return false;
    }
    QStringList list;
    for (const auto& argument : arguments) {
        list << QString::fromStdString(argument);
    }
    return QProcess::startDetached(QString::fromStdString(program), list,
                                   QString::fromStdString(folder));
}
