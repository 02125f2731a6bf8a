#include "monitor/ErrorLog.h"

#include "platform/AtomicFile.h"
#include "platform/PathText.h"
#include "targets/TimeText.h"

#include <fcntl.h>
#include <unistd.h>

std::string GetErrorLogPath(std::string_view programFolder) {
    return JoinPath(programFolder, "error_log.txt");
}

std::string MakeErrorLogLine(int dateFormat, Time64 now, const TargetInfo& target,
                             std::string_view mailNote) {
    std::string line = "NG ";
    line += FormatTime(dateFormat, now);
    line += ' ';
    line += target.m_address;
    line += ':';
    line += target.m_port;
    line += "/ ";
    line += target.m_note;
    if (!mailNote.empty()) {
        line += '\t';
        line += mailNote;
    }
    line += "\r\n";
    return line;
}

bool AppendErrorLog(const std::string& path, std::string_view line) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    // Appended whole, with the file open only for this line.
    const bool ok = WriteAll(fd, line);
    return ::close(fd) == 0 && ok;
}
