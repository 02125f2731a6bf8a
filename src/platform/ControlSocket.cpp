#include "platform/ControlSocket.h"

#include <QDateTime>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
qint64 NowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

std::string Hex(unsigned long long value) {
    char text[32];
    std::snprintf(text, sizeof text, "%llx", value);
    return text;
}

// A folder fit for the socket: a real folder (no symlink) of this user's, closed to others.
// Nothing is said of a folder that is not there.
bool PrivateFolder(const std::string& folder, std::vector<std::string>* problems) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        return false;
    }
    std::string why;
    if (S_ISLNK(st.st_mode)) {
        why = "is a symbolic link";
    } else if (!S_ISDIR(st.st_mode)) {
        why = "is not a folder";
    } else if (st.st_uid != ::geteuid()) {
        why = "belongs to " + DescribeUser(st.st_uid);
    } else if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
        why = std::string("is open to other users (mode ") + mode + ")";
    } else {
        return true;
    }
    if (problems) {
        problems->push_back(folder + " " + why);
    }
    return false;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

struct PeerOf {
    bool known = false;
    ucred cred{};
};
PeerOf Peer(int fd) {
    PeerOf peer;
    socklen_t size = sizeof peer.cred;
    peer.known = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer.cred, &size) == 0;
    return peer;
}

// A connected socket to path, or -1 with errno.
int ConnectTo(const std::string& path) {
    sockaddr_un address;
    if (!FillAddress(path, address)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Waits for fd to be ready for events until the deadline; false on time-out.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) {
            return true;
        }
        if (n < 0 && errno != EINTR) {
            return true; // the call that follows says what is wrong
        }
    }
}
} // namespace

std::string DescribeUser(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        return "user " + std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
    }
    return "uid " + std::to_string(uid);
}

std::vector<std::string> ControlSocketPaths(const std::string& programFolder,
                                            std::vector<std::string>* problems) {
    struct stat folder {};
    if (::stat(programFolder.c_str(), &folder) != 0) {
        return {};
    }
    const std::string uid = std::to_string(::geteuid());
    const std::string name =
        "/quorvil-" + uid + "-" + Hex(folder.st_dev) + "-" + Hex(folder.st_ino) + ".sock";
    std::vector<std::string> folders;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        folders.emplace_back(runtime);
    }
    // The usual runtime folder too: a start with XDG_RUNTIME_DIR and one without find each other.
    const std::string userRuntime = "/run/user/" + uid;
    if (folders.empty() || folders[0] != userRuntime) {
        folders.push_back(userRuntime);
    }
    std::vector<std::string> paths;
    for (const auto& candidate : folders) {
        if (PrivateFolder(candidate, problems)) {
            paths.push_back(candidate + name);
        }
    }
    // The last resort, made here when missing; a folder of that name someone else made first is
    // refused by the check, never used.
    const std::string own = "/tmp/quorvil-" + uid;
    ::mkdir(own.c_str(), 0700);
    if (PrivateFolder(own, problems)) {
        paths.push_back(own + name);
    }
    return paths;
}

ControlServer::ControlServer(Answerer answer, QObject* parent)
    : QObject(parent), m_answer(std::move(answer)) {}

ControlServer::~ControlServer() {
    while (!m_connections.empty()) {
        Close(m_connections.begin()->first);
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        ::unlink(m_path.c_str());
    }
}

bool ControlServer::Listen(const std::string& path) {
    sockaddr_un address;
    if (!FillAddress(path, address)) {
        m_problem = "the socket name " + path + " is too long";
        return false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            m_problem = path + " is there and is not a socket; it is left alone";
            return false;
        }
        if (const int other = ConnectTo(path); other >= 0) {
            const PeerOf peer = Peer(other);
            ::close(other);
            m_problem = "the socket " + path + " is taken by " +
                        (peer.known ? DescribeUser(peer.cred.uid) + ", process " +
                                          std::to_string(peer.cred.pid)
                                    : std::string("another program"));
            return false;
        }
        // Nobody answers there: left by a start that was killed, ours to replace since we
        // hold the lock and the folder is ours alone.
        ::unlink(path.c_str());
    }
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0 ||
        ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_fd, 64) != 0) {
        m_problem = "cannot listen at " + path + ": " + std::strerror(errno);
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        return false;
    }
    ::chmod(path.c_str(), 0600);
    m_path = path;
    m_acceptNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, [this] { OnAcceptable(); });
    m_idleTimer = new QTimer(this);
    m_idleTimer->setInterval(IDLE_MS / 5);
    connect(m_idleTimer, &QTimer::timeout, this, [this] { CloseIdle(); });
    m_idleTimer->start();
    return true;
}

void ControlServer::OnAcceptable() {
    for (;;) {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return;
            }
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) {
                continue;
            }
            // Out of descriptors or memory: the waiting client stays queued. Listening goes on
            // after a pause, so the kernel's repeated "readable" does not spin the loop.
            m_acceptNotifier->setEnabled(false);
            QTimer::singleShot(ACCEPT_PAUSE_MS, this,
                               [this] { m_acceptNotifier->setEnabled(true); });
            return;
        }
        const PeerOf peer = Peer(fd);
        if (!peer.known || peer.cred.uid != ::geteuid()) {
            ::close(fd); // another user's: closed unread
            continue;
        }
        if (static_cast<int>(m_connections.size()) >= MAX_CONNECTIONS) {
            auto oldest = m_connections.begin();
            for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
                if (it->second.order < oldest->second.order) {
                    oldest = it;
                }
            }
            Close(oldest->first);
        }
        Connection& c = m_connections[fd];
        c.fd = fd;
        c.lastMs = NowMs();
        c.order = ++m_accepted;
        c.read = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        c.write = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        c.write->setEnabled(false);
        connect(c.read, &QSocketNotifier::activated, this, [this, fd] { OnReadable(fd); });
        connect(c.write, &QSocketNotifier::activated, this, [this, fd] { OnWritable(fd); });
    }
}

void ControlServer::OnReadable(int fd) {
    auto it = m_connections.find(fd);
    if (it == m_connections.end()) {
        return;
    }
    Connection& c = it->second;
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (n <= 0) {
        Close(fd); // gone before a whole request
        return;
    }
    c.in.append(buffer, static_cast<std::size_t>(n));
    c.lastMs = NowMs();
    const auto end = c.in.find('\n');
    if (end == std::string::npos) {
        if (c.in.size() >= MAX_REQUEST) {
            Close(fd);
        }
        return;
    }
    if (end >= MAX_REQUEST) {
        Close(fd);
        return;
    }
    c.read->setEnabled(false);
    const qint64 order = c.order;
    const std::string request = c.in.substr(0, end);
    std::string reply = m_answer(request);
    // The answer may have run the event loop: the connection may be gone, its number reused.
    it = m_connections.find(fd);
    if (it == m_connections.end() || it->second.order != order) {
        return;
    }
    it->second.out = std::move(reply);
    it->second.lastMs = NowMs();
    it->second.write->setEnabled(true);
    OnWritable(fd);
}

void ControlServer::OnWritable(int fd) {
    auto it = m_connections.find(fd);
    if (it == m_connections.end()) {
        return;
    }
    Connection& c = it->second;
    while (c.written < c.out.size()) {
        const ssize_t n =
            ::send(fd, c.out.data() + c.written, c.out.size() - c.written, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                return;
            }
            break;
        }
        c.written += static_cast<std::size_t>(n);
        c.lastMs = NowMs();
    }
    Close(fd);
}

void ControlServer::Close(int fd) {
    auto it = m_connections.find(fd);
    if (it == m_connections.end()) {
        return;
    }
    delete it->second.read;
    delete it->second.write;
    ::close(fd);
    m_connections.erase(it);
}

void ControlServer::CloseIdle() {
    const qint64 now = NowMs();
    std::vector<int> idle;
    for (const auto& [fd, c] : m_connections) {
        if (now - c.lastMs >= IDLE_MS) {
            idle.push_back(fd);
        }
    }
    for (int fd : idle) {
        Close(fd);
    }
}

ControlAnswer AskControl(const std::vector<std::string>& paths, const std::string& request,
                         int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    ControlAnswer answer;
    for (const auto& path : paths) {
        const int fd = ConnectTo(path);
        if (fd < 0) {
            continue; // nobody there
        }
        const PeerOf peer = Peer(fd);
        if (!peer.known || peer.cred.uid != ::geteuid()) {
            ::close(fd);
            answer.kind = ControlAnswer::Kind::OTHER_USER;
            answer.problem =
                "the socket " + path + " is " +
                (peer.known ? DescribeUser(peer.cred.uid) + "'s" : "not known to be yours") +
                "; it is not asked";
            return answer;
        }
        const std::string line = request + "\n";
        std::size_t sent = 0;
        while (sent < line.size()) {
            if (!WaitFor(fd, POLLOUT, deadline)) {
                break;
            }
            const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno != EINTR && errno != EAGAIN) {
                break;
            }
            sent += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        std::string reply;
        bool ended = false;
        while (sent == line.size() && WaitFor(fd, POLLIN, deadline)) {
            char buffer[65536];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                ended = n == 0;
                break;
            }
            reply.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        if (!ended || reply.empty()) {
            answer.kind = ControlAnswer::Kind::FAILED;
            answer.problem = sent == line.size() && ended
                                 ? "the running Quorvil closed the connection without answering"
                                 : "the running Quorvil did not answer in time";
            return answer;
        }
        answer.kind = ControlAnswer::Kind::ANSWERED;
        answer.reply = std::move(reply);
        return answer;
    }
    answer.problem = "nothing listens on this user's socket for the folder";
    return answer;
}
