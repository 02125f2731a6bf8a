/*
 * Starts programs that run on by themselves and keeps a process descriptor for each, through which
 * they can be watched and ended. LaunchDetached checks the file, starts it and wraps the new
 * process number in a StartedProgram. Running and End both rest on WaitForEnd, which polls that
 * descriptor.
 */
#include "platform/Process.h"

#include <QProcess>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {
// Debian 12's C library declares the pidfd calls without C linkage for C++: call the kernel.
int PidfdOpen(long pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void PidfdSignal(int fd, int signal) {
    ::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0);
}

// Waits until the program behind fd has ended, at most ms; true when it has.
bool WaitForEnd(int fd, int ms) {
    pollfd ended{fd, POLLIN, 0};
    int result = 0;
    do {
        // A process descriptor turns readable when its process ends, so a wait of 0 ms only looks.
        // An interrupted poll starts again with the full ms.
        result = ::poll(&ended, 1, ms);
    } while (result < 0 && errno == EINTR);
    return result > 0;
}
} // namespace

StartedProgram::StartedProgram(long pid) : m_fd(pid > 0 ? PidfdOpen(pid) : -1) {}

StartedProgram::~StartedProgram() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

// The source is left with -1, so only one object closes the descriptor.
StartedProgram::StartedProgram(StartedProgram&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)) {}

StartedProgram& StartedProgram::operator=(StartedProgram&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

bool StartedProgram::Running() const {
    return m_fd >= 0 && !WaitForEnd(m_fd, 0);
}

void StartedProgram::End(std::chrono::milliseconds grace) {
    if (!Running()) {
        return;
    }
    PidfdSignal(m_fd, SIGTERM);
    if (WaitForEnd(m_fd, static_cast<int>(grace.count()))) {
        return;
    }
    PidfdSignal(m_fd, SIGKILL);
    // The kill takes effect a little later, so this waits for the end, but for one second at most.
    WaitForEnd(m_fd, 1000);
}

Launch LaunchDetached(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& folder) {
    struct stat info {};
    // A folder can pass the X_OK test too, hence the test for a regular file.
    if (::stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        ::access(program.c_str(), X_OK) != 0) {
        return {};
    }
    QStringList list;
    for (const auto& argument : arguments) {
        list << QString::fromStdString(argument);
    }
    qint64 pid = 0;
    if (!QProcess::startDetached(QString::fromStdString(program), list,
                                 QString::fromStdString(folder), &pid)) {
        return {};
    }
    return {true, StartedProgram(static_cast<long>(pid))};
}
