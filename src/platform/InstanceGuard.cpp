#include "platform/InstanceGuard.h"

#include "platform/PathText.h"

#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {
// The process holding a flock on the file, from the kernel's list of locks. The number written in
// the file may be stale: a monitor that could open the file only for reading cannot write it.
std::optional<long> LockingProcess(const struct stat& file) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream words(line);
        std::string number, kind, mode, access, id;
        long pid = 0;
        // Waiters' lines have "->" in the second place: they do not hold the lock.
        if (!(words >> number >> kind >> mode >> access >> pid >> id) || kind != "FLOCK") {
            continue;
        }
        unsigned major = 0;
        unsigned minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(id.c_str(), "%x:%x:%llu", &major, &minor, &inode) == 3 &&
            inode == file.st_ino && major == major(file.st_dev) && minor == minor(file.st_dev)) {
            return pid;
        }
    }
    return std::nullopt;
}

// Who holds the lock: the locking process and its user; where none is known, the file's owner.
std::string FindHolder(const std::string& path, bool& otherUser) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return "an unknown process";
    }
    struct stat process {};
    if (const auto pid = LockingProcess(st);
        pid && ::stat(("/proc/" + std::to_string(*pid)).c_str(), &process) == 0) {
        otherUser = process.st_uid != ::geteuid();
        return DescribeUser(process.st_uid) + ", process " + std::to_string(*pid);
    }
    otherUser = st.st_uid != ::geteuid();
    return "the owner of " + path + ", " + DescribeUser(st.st_uid);
}

// What a lock path is when it is not a plain file; empty for a plain file. Opening a FIFO
// would wait for a writer, opening a device may do anything: neither is tried.
std::string NotAFile(mode_t mode) {
    if (S_ISREG(mode)) {
        return {};
    }
    return S_ISFIFO(mode)                   ? "a named pipe (FIFO)"
           : S_ISDIR(mode)                  ? "a folder"
           : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
           : S_ISSOCK(mode)                 ? "a socket"
           : S_ISLNK(mode)                  ? "a symbolic link"
                                            : "not a regular file";
}

// How a process is, from the state letter in /proc/PID/stat; empty when it cannot be read.
std::string ProcessState(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(file, text);
    const auto close = text.rfind(')'); // the command name in parentheses may hold anything
    if (close == std::string::npos || close + 2 >= text.size()) {
        return {};
    }
    switch (text[close + 2]) {
    case 'R':
        return "is running";
    case 'S':
        return "is sleeping";
    case 'D':
        return "is waiting for a disk or the network";
    case 'T':
        return "is stopped";
    case 't':
        return "is stopped by a debugger";
    case 'Z':
    case 'X':
        return "has ended";
    default:
        return {};
    }
}

// One variable of a process's environment (a process of this user's), when it can be read.
std::optional<std::string> EnvironmentOf(pid_t pid, const std::string& name) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string entry;
    while (std::getline(file, entry, '\0')) {
        if (entry.starts_with(name + "=")) {
            return entry.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

// "10", "2.5": seconds as a person gave them.
std::string SecondsText(int ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", ms / 1000.0);
    return text;
}

// Why nothing answered for the folder, from its lock: nobody holds it (then no monitor runs),
// another user's process does, or one of this user's does and cannot be reached.
ControlAnswer Unanswered(const std::string& programFolder, const std::vector<std::string>& paths,
                         const std::vector<std::string>& problems) {
    ControlAnswer answer;
    const std::string path = JoinPath(programFolder, InstanceGuard::LOCK_FILE);
    struct stat st {};
    const auto pid = ::lstat(path.c_str(), &st) == 0 ? LockingProcess(st) : std::nullopt;
    if (!pid) {
        answer.problem = "no Quorvil runs for this folder (" + programFolder + ")";
        return answer;
    }
    bool otherUser = false;
    const std::string holder = FindHolder(path, otherUser);
    answer.process = static_cast<pid_t>(*pid);
    if (otherUser) {
        answer.kind = ControlAnswer::Kind::OTHER_USER;
        answer.problem = "the Quorvil of this folder (" + programFolder + ") runs as " + holder +
                         "; it answers only its own user";
        return answer;
    }
    answer.kind = ControlAnswer::Kind::UNREACHABLE;
    if (!problems.empty()) {
        for (std::size_t i = 0; i < problems.size(); ++i) {
            answer.problem += (i ? "; its socket folder " : "its socket folder ") + problems[i];
        }
        return answer;
    }
    std::string places;
    bool looked = false; // in the folder its own XDG_RUNTIME_DIR names
    const auto theirs = EnvironmentOf(static_cast<pid_t>(*pid), "XDG_RUNTIME_DIR");
    for (const auto& socket : paths) {
        places += (places.empty() ? "" : ", ") + GetFolderPart(socket);
        looked = looked || (theirs && GetFolderPart(socket) == *theirs);
    }
    if (theirs && !theirs->empty() && !looked) {
        // Started from a session, asked from cron, say.
        answer.problem += "its socket is not where this command looks (" + places +
                          "): it was started with XDG_RUNTIME_DIR=" + *theirs;
    } else {
        answer.problem += "nothing listens on its socket" +
                          (places.empty() ? std::string() : " in " + places) +
                          " (its start said why, or it is still starting)";
    }
    return answer;
}
} // namespace

InstanceGuard::InstanceGuard(const std::string& programFolder, QObject* parent)
    : QObject(parent), m_folder(programFolder) {
    const std::string path = JoinPath(programFolder, LOCK_FILE);
    const auto refuseKind = [&](mode_t mode) {
        const std::string kind = NotAFile(mode);
        if (kind.empty()) {
            return false;
        }
        m_otherHoldsLock = true;
        m_refusal =
            path + " is " + kind + ", not a lock file; Quorvil starts here once it is removed";
        return true;
    };
    struct stat before {};
    if (::lstat(path.c_str(), &before) == 0 && !S_ISLNK(before.st_mode) &&
        refuseKind(before.st_mode)) {
        return;
    }
    // Never through a symlink: it could point at any file of this user's. Never waiting: a
    // FIFO put in its place meanwhile would hold the open for ever.
    m_lockFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (m_lockFd < 0 && (errno == EACCES || errno == EPERM)) {
        // Another user's file in a shared folder: a lock needs no write access.
        m_lockFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    }
    if (struct stat opened{};
        m_lockFd >= 0 && ::fstat(m_lockFd, &opened) == 0 && refuseKind(opened.st_mode)) {
        ::close(m_lockFd);
        m_lockFd = -1;
        return;
    }
    if (m_lockFd < 0) {
        struct stat st {};
        if (errno == ELOOP) {
            m_otherHoldsLock = true;
            m_refusal = path + " is a symbolic link, which is not followed; Quorvil starts here "
                               "once it is removed";
        } else if (::lstat(path.c_str(), &st) == 0) {
            // There, but not ours to open: it may be another user's monitor's.
            m_otherHoldsLock = true;
            bool otherUser = true;
            m_holder = FindHolder(path, otherUser);
            m_refusal = path + " cannot be opened by this user, so it counts as held by " +
                        m_holder + "; no second monitor starts for this folder";
        }
        return;
    }
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        m_otherHoldsLock = errno == EWOULDBLOCK;
        ::close(m_lockFd);
        m_lockFd = -1;
        if (m_otherHoldsLock) {
            bool otherUser = false;
            m_holder = FindHolder(path, otherUser);
            if (otherUser) {
                m_refusal =
                    path + " is held by " + m_holder + "; no second monitor starts for this folder";
            }
        }
        return;
    }
    // Who holds it, for a person who wonders what the file is.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(m_lockFd, 0) == 0) {
        [[maybe_unused]] const auto written = ::pwrite(m_lockFd, pid.data(), pid.size(), 0);
    }
}

InstanceGuard::~InstanceGuard() {
    delete m_server; // before the lock goes: the next start may replace the socket then
    if (m_lockFd >= 0) {
        ::close(m_lockFd); // the lock goes with it; the file stays for the next start
    }
}

bool InstanceGuard::Listen(ControlServer::Answerer answer) {
    if (m_server) {
        return true;
    }
    std::vector<std::string> problems;
    const std::vector<std::string> paths = ControlSocketPaths(m_folder, &problems, true);
    if (paths.empty()) {
        m_problem = "no private folder for the control socket";
        for (const auto& problem : problems) {
            m_problem += "; " + problem;
        }
        return false;
    }
    m_server = new ControlServer(std::move(answer), this);
    if (!m_server->Listen(paths.front())) {
        m_problem = m_server->Problem();
        delete m_server;
        m_server = nullptr;
        return false;
    }
    return true;
}

ControlAnswer InstanceGuard::Ask(const std::string& programFolder, const std::string& request,
                                 int timeoutMs, int listenWaitMs) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    const auto giveUp = std::min(deadline, start + std::chrono::milliseconds(listenWaitMs));
    for (;;) {
        std::vector<std::string> problems;
        const std::vector<std::string> paths = ControlSocketPaths(programFolder, &problems);
        ControlAnswer answer = AskControl(paths, request, deadline);
        switch (answer.kind) {
        case ControlAnswer::Kind::NOT_RUNNING:
            if (Clock::now() < giveUp) {
                QThread::msleep(50);
                continue;
            }
            return Unanswered(programFolder, paths, problems);
        case ControlAnswer::Kind::TIMED_OUT:
        case ControlAnswer::Kind::BUSY: {
            // A full queue tells no process: the lock's holder is the one.
            if (answer.process == 0) {
                answer.process = Unanswered(programFolder, paths, problems).process;
            }
            const std::string state = answer.process ? ProcessState(answer.process) : "";
            const std::string detail = answer.problem;
            answer.problem = "Quorvil did not answer within " + SecondsText(timeoutMs) + " s";
            if (!state.empty()) {
                answer.problem += " (process " + std::to_string(answer.process) + " " + state + ")";
            }
            if (!detail.empty()) {
                answer.problem += ": " + detail;
            }
            return answer;
        }
        default:
            return answer;
        }
    }
}
