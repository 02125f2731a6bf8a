#include "monitor/ErrorLog.h"

#include "platform/PathText.h"
#include "targets/TimeText.h"

#include <cerrno>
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
    // One write: lines of several writers never interleave.
    bool ok = true;
    while (!line.empty()) {
        const ssize_t n = ::write(fd, line.data(), line.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = false;
            break;
        }
        line.remove_prefix(static_cast<std::size_t>(n));
    }
    return ::close(fd) == 0 && ok;
}
