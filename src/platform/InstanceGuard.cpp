#include "platform/InstanceGuard.h"

#include "platform/PathText.h"

#include <QThread>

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
} // namespace

InstanceGuard::InstanceGuard(const std::string& programFolder, QObject* parent)
    : QObject(parent), m_folder(programFolder) {
    const std::string path = JoinPath(programFolder, LOCK_FILE);
    // Never through a symlink: it could point at any file of this user's.
    m_lockFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (m_lockFd < 0 && (errno == EACCES || errno == EPERM)) {
        // Another user's file in a shared folder: a lock needs no write access.
        m_lockFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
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
    const std::vector<std::string> paths = ControlSocketPaths(m_folder, &problems);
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

std::optional<std::string> InstanceGuard::OtherUsersLock(const std::string& programFolder) {
    const std::string path = JoinPath(programFolder, LOCK_FILE);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !LockingProcess(st)) {
        return std::nullopt;
    }
    bool otherUser = false;
    const std::string holder = FindHolder(path, otherUser);
    return otherUser ? std::optional(holder) : std::nullopt;
}

ControlAnswer InstanceGuard::Ask(const std::string& programFolder, const std::string& request,
                                 int timeoutMs, int listenWaitMs) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(listenWaitMs);
    for (;;) {
        ControlAnswer answer = AskControl(ControlSocketPaths(programFolder), request, timeoutMs);
        if (answer.kind != ControlAnswer::Kind::NOT_RUNNING ||
            std::chrono::steady_clock::now() >= giveUp) {
            return answer;
        }
        QThread::msleep(50);
    }
}
