#include "platform/ControlSocket.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;

// Deadlines on the steady clock: a change of the wall clock moves none.
qint64 NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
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
        why = "a symbolic link";
    } else if (!S_ISDIR(st.st_mode)) {
        why = "not a folder";
    } else if (st.st_uid != ::geteuid()) {
        why = "owned by another user, " + DescribeUser(st.st_uid);
    } else if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
        why = std::string("open to other users (mode ") + mode + ")";
    } else {
        return true;
    }
    if (problems) {
        problems->push_back(folder + " is not usable: " + why);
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

// Waits for fd to be ready for events until the deadline; false on time-out.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
        if (n > 0) {
            return true;
        }
        if (n < 0 && errno != EINTR) {
            return true; // the call that follows says what is wrong
        }
    }
}

// Sleeps for a growing pause, never past the deadline; false once the deadline has come.
bool PauseBefore(Clock::time_point deadline, int& pauseMs) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return false;
    }
    std::this_thread::sleep_for(
        std::min<Clock::duration>(left, std::chrono::milliseconds(pauseMs)));
    pauseMs = std::min(pauseMs * 2, 100);
    return Clock::now() < deadline;
}

// A connected socket to path (not blocking), or -1 with errno: ETIMEDOUT when the listener's
// queue stayed full until the deadline, ECONNREFUSED or ENOENT when nothing listens.
int ConnectTo(const std::string& path, Clock::time_point deadline) {
    sockaddr_un address;
    if (!FillAddress(path, address)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    int pauseMs = 10;
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return fd;
        }
        int error = errno;
        if (error == EINPROGRESS) {
            socklen_t size = sizeof error;
            if (!WaitFor(fd, POLLOUT, deadline)) {
                error = ETIMEDOUT;
            } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
                return fd;
            }
        } else if (error == EAGAIN) {
            // A full queue: the listener may be stopped; a blocking connect would wait for it
            // for ever.
            if (PauseBefore(deadline, pauseMs)) {
                continue;
            }
            error = ETIMEDOUT;
        }
        ::close(fd);
        errno = error;
        return -1;
    }
}

// The whole of a buffer to a socket before the deadline; false when it could not go.
bool SendAll(int fd, const std::string& data, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return false;
        } else if (n < 0 && errno == EAGAIN && !WaitFor(fd, POLLOUT, deadline)) {
            return false;
        }
    }
    return true;
}

// What came back on a connection: the answer in its frame, "busy", or how it fell short.
struct Received {
    enum class Kind { WHOLE, BUSY, CLOSED, CUT, LATE, GARBLED } kind = Kind::CLOSED;
    std::string answer;
    std::optional<std::size_t> expected; // the length the frame announced, once read
};

// "N of M bytes came".
std::string Came(const Received& got) {
    return std::to_string(got.answer.size()) + " of " + std::to_string(got.expected.value_or(0)) +
           " bytes came";
}

Received ReceiveFrame(int fd, Clock::time_point deadline) {
    Received got;
    std::string data;
    std::size_t body = 0; // where the answer begins, once its length is read
    constexpr std::size_t MAX_HEAD = 24;
    for (;;) {
        if (got.expected && data.size() - body >= *got.expected) {
            got.kind = Received::Kind::WHOLE;
            got.answer = data.substr(body, *got.expected);
            return got;
        }
        if (!WaitFor(fd, POLLIN, deadline)) {
            got.kind = Received::Kind::LATE;
            break;
        }
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            got.kind = data.empty() ? Received::Kind::CLOSED : Received::Kind::CUT;
            break;
        }
        data.append(buffer, static_cast<std::size_t>(n));
        if (!got.expected) {
            const auto end = data.find('\n');
            if (end == std::string::npos) {
                if (data.size() > MAX_HEAD) {
                    got.kind = Received::Kind::GARBLED;
                    return got;
                }
                continue;
            }
            const std::string head = data.substr(0, end);
            if (head + "\n" == BUSY_FRAME) {
                got.kind = Received::Kind::BUSY;
                return got;
            }
            std::size_t length = 0;
            const auto [after, error] =
                std::from_chars(head.data(), head.data() + head.size(), length);
            if (head.empty() || error != std::errc() || after != head.data() + head.size()) {
                got.kind = Received::Kind::GARBLED;
                return got;
            }
            got.expected = length;
            body = end + 1;
            data.reserve(body + std::min<std::size_t>(length, 64u << 20));
        }
    }
    if (got.expected) {
        got.answer = data.substr(body); // what came of it
    }
    return got;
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
                                            std::vector<std::string>* problems,
                                            bool makeOwnFolder) {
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
    // The last resort, made by the listener when missing; a folder of that name someone else
    // made first is refused by the check, never used.
    const std::string own = "/tmp/quorvil-" + uid;
    if (makeOwnFolder) {
        ::mkdir(own.c_str(), 0700);
    }
    if (PrivateFolder(own, problems)) {
        paths.push_back(own + name);
    }
    return paths;
}

std::string FrameAnswer(const std::string& answer) {
    std::string frame = std::to_string(answer.size()) + "\n";
    frame.reserve(frame.size() + answer.size());
    return frame.append(answer);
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
        const int other = ConnectTo(path, Clock::now() + std::chrono::seconds(1));
        if (other >= 0 || errno == ETIMEDOUT) {
            const PeerOf peer = other >= 0 ? Peer(other) : PeerOf{};
            if (other >= 0) {
                ::close(other);
            }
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
    m_deadlineTimer = new QTimer(this);
    m_deadlineTimer->setSingleShot(true);
    m_deadlineTimer->setTimerType(Qt::PreciseTimer);
    connect(m_deadlineTimer, &QTimer::timeout, this, [this] { CloseLate(); });
    return true;
}

void ControlServer::OnAcceptable() {
    for (;;) {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            }
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) {
                continue;
            }
            // Out of descriptors or memory: the waiting client stays queued. Listening goes on
            // after a pause, so the kernel's repeated "readable" does not spin the loop.
            m_acceptNotifier->setEnabled(false);
            QTimer::singleShot(ACCEPT_PAUSE_MS, this,
                               [this] { m_acceptNotifier->setEnabled(true); });
            break;
        }
        const PeerOf peer = Peer(fd);
        if (!peer.known || peer.cred.uid != ::geteuid()) {
            ::close(fd); // another user's: closed unread
            continue;
        }
        if (static_cast<int>(m_connections.size()) >= MAX_CONNECTIONS) {
            // No connection is dropped for it, least of all one being answered: the newcomer
            // hears at once that it may come again. A fresh socket's buffer takes the word.
            ::send(fd, BUSY_FRAME, std::strlen(BUSY_FRAME), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            continue;
        }
        Connection& c = m_connections[fd];
        c.fd = fd;
        // From accepting, however slowly the request trickles in.
        c.deadlineMs = NowMs() + REQUEST_MS;
        c.order = ++m_accepted;
        c.read = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        c.write = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        c.write->setEnabled(false);
        connect(c.read, &QSocketNotifier::activated, this, [this, fd] { OnReadable(fd); });
        connect(c.write, &QSocketNotifier::activated, this, [this, fd] { OnWritable(fd); });
    }
    ArmDeadline();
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
    const qint64 began = NowMs();
    std::string frame = FrameAnswer(m_answer(request));
    // The answers being read could not be written to meanwhile: that time is not theirs.
    const qint64 busy = NowMs() - began;
    for (auto& [other, waiting] : m_connections) {
        if (waiting.written < waiting.out.size()) {
            waiting.deadlineMs += busy;
        }
    }
    // The answer may have run the event loop: the connection may be gone, its number reused.
    it = m_connections.find(fd);
    if (it == m_connections.end() || it->second.order != order) {
        return;
    }
    it->second.out = std::move(frame);
    it->second.deadlineMs = NowMs() + STALL_MS;
    it->second.write->setEnabled(true);
    OnWritable(fd);
}

void ControlServer::OnWritable(int fd) {
    auto it = m_connections.find(fd);
    if (it == m_connections.end()) {
        return;
    }
    Connection& c = it->second;
    const std::size_t before = c.written;
    while (c.written < c.out.size()) {
        const ssize_t n =
            ::send(fd, c.out.data() + c.written, c.out.size() - c.written, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                if (c.written != before) {
                    // Closed only when its reader stops reading, not for being large.
                    c.deadlineMs = NowMs() + STALL_MS;
                    ArmDeadline();
                }
                return;
            }
            break;
        }
        c.written += static_cast<std::size_t>(n);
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

void ControlServer::CloseLate() {
    const qint64 now = NowMs();

    std::vector<int> late;
    for (const auto& [fd, c] : m_connections) {
        if (c.deadlineMs <= now) {
            late.push_back(fd);
        }
    }
    for (int fd : late) {
        Close(fd);
    }
    ArmDeadline();
}

void ControlServer::ArmDeadline() {
    // One timer for the nearest deadline; none runs while nobody is connected.
    if (m_connections.empty()) {
        m_deadlineTimer->stop();
        return;
    }
    qint64 nearest = m_connections.begin()->second.deadlineMs;
    for (const auto& [fd, c] : m_connections) {
        nearest = std::min(nearest, c.deadlineMs);
    }
    m_deadlineTimer->start(static_cast<int>(std::clamp<qint64>(nearest - NowMs(), 0, STALL_MS)));
}

ControlAnswer AskControl(const std::vector<std::string>& paths, const std::string& request,
                         Clock::time_point deadline) {
    ControlAnswer answer;
    const std::string line = request + "\n";
    for (const auto& path : paths) {
        int pauseMs = 10;
        for (;;) {
            const int fd = ConnectTo(path, deadline);
            if (fd < 0) {
                if (errno == ETIMEDOUT) {
                    answer.kind = ControlAnswer::Kind::TIMED_OUT; // its queue stayed full
                    return answer;
                }
                break; // nobody there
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
            answer.process = peer.cred.pid;
            // A request that could not go may still have an answer waiting: "busy", sent
            // and closed before it came.
            const bool sent = SendAll(fd, line, deadline);
            Received got;
            if (sent || Clock::now() < deadline) {
                got = ReceiveFrame(fd, deadline);
            } else {
                got.kind = Received::Kind::LATE;
            }
            ::close(fd);
            switch (got.kind) {
            case Received::Kind::WHOLE:
                answer.kind = ControlAnswer::Kind::ANSWERED;
                answer.reply = std::move(got.answer);
                return answer;
            case Received::Kind::BUSY:
                // Room comes as soon as one of the others is answered.
                if (PauseBefore(deadline, pauseMs)) {
                    continue;
                }
                answer.kind = ControlAnswer::Kind::BUSY;
                answer.problem = "it was busy with other requests";
                return answer;
            case Received::Kind::LATE:
                answer.kind = ControlAnswer::Kind::TIMED_OUT;
                if (got.expected) {
                    answer.problem =
                        "only " + Came(got) + " by then"; // late, not cut by the monitor
                }
                return answer;
            case Received::Kind::CUT:
                answer.kind = ControlAnswer::Kind::CUT_SHORT;
                answer.problem =
                    "answer cut short: " + (got.expected ? Came(got) : "its length was not whole") +
                    " when the running Quorvil closed the connection";
                return answer;
            case Received::Kind::CLOSED:
                answer.kind = ControlAnswer::Kind::FAILED;
                answer.problem = "the running Quorvil closed the connection without answering";
                return answer;
            case Received::Kind::GARBLED:
                answer.kind = ControlAnswer::Kind::FAILED;
                answer.problem = "the running Quorvil gave an answer that is not understood";
                return answer;
            }
        }
    }
    answer.problem = "nothing listens on this user's socket for the folder";
    return answer;
}
