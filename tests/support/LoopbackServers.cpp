/*
 * Runs small TCP servers on loopback whose behaviour follows their kind, and hands out ports where
 * nothing listens. A server's constructor opens the listening socket and a wake pipe, then starts
 * the one thread that accepts, reads and answers. That thread polls the listener, the pipe and the
 * connections it holds open; what Serve returns decides whether a new connection is closed or
 * kept. Recorded requests reach other threads under a mutex, while the status, the recording
 * switch and the connection count are atomics.
 */
#include "LoopbackServers.h"

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <deque>

namespace {
int Listen(bool ipv6, int& port) {
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Zeroed, so the port asked for is 0 and the system picks a free one; getsockname below tells
    // which.
    sockaddr_storage address{};
    socklen_t length = 0;
    if (ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&address);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 512) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on loopback");
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return fd;
}

// Reads one request: the head up to the blank line, then Content-Length bytes of body.
bool ReadRequest(int fd, RecordedRequest& request) {
    std::string data;
    char chunk[4096];
    std::size_t headEnd = std::string::npos;
    // The blank line may arrive split between two reads, so all the data so far is searched again
    // after each one.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        data.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string head = data.substr(0, headEnd);
    std::size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 6 - 3 - 1 = 2 characters
    // from 4 on.
    const auto space1 = first.find(' ');
    const auto space2 = first.find(' ', space1 + 1);
    request.method = first.substr(0, space1);
    request.path = first.substr(space1 + 1, space2 - space1 - 1);
    // lineEnd stands on the line break before the next header; the last header has none after it,
    // as head was cut there, and npos ends the loop.
    while (lineEnd != std::string::npos && lineEnd < head.size()) {
        const std::size_t next = head.find("\r\n", lineEnd + 2);
        request.headers.push_back(head.substr(
            lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2));
        lineEnd = next;
    }
    // A missing or unreadable length leaves 0. Body bytes that came along with the head are kept,
    // and only the rest is waited for; a body cut short still counts as a request.
    const std::string declared = request.Header("Content-Length");
    std::size_t length = 0;
    std::from_chars(declared.data(), declared.data() + declared.size(), length);
    request.body = data.substr(headEnd + 4);
    while (request.body.size() < length) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            break;
        }
        request.body.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a peer that hung up
// into an error return; SIGPIPE would by default end the test process.
void SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}
} // namespace

std::string RecordedRequest::Header(const std::string& name) const {
    for (const auto& line : headers) {
        const auto colon = line.find(':');
        // Only as many characters as stand before the colon are compared, so the length check is
        // needed: "Content: x" agrees with "Content-Length" for 7 characters, but 7 is not 14.
        if (colon != std::string::npos && strncasecmp(line.c_str(), name.c_str(), colon) == 0 &&
            colon == name.size()) {
            return line.substr(line.find_first_not_of(' ', colon + 1));
        }
    }
    return {};
}

LoopbackServer::LoopbackServer(Kind kind, bool ipv6) : m_kind(kind) {
    m_listen = Listen(ipv6, m_port);
    if (::pipe2(m_wake, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    m_thread = std::thread([this] { Run(); });
}

LoopbackServer::~LoopbackServer() {
    // The byte ends the thread's poll. The descriptors are closed only after the join, since Run
    // uses them until it returns.
    [[maybe_unused]] const auto n = ::write(m_wake[1], "x", 1);
    m_thread.join();
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

// Returns a copy made under the lock, so the caller can walk it while the server goes on
// recording.
std::vector<RecordedRequest> LoopbackServer::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// One thread serves everything: requests of the tests are small and come one at a time per
// connection. Silent and streaming connections are held open until their peer hangs up;
// streams get a new event every few milliseconds. Stalled ones are not watched at all (a
// stalled server does not notice its peer either): the oldest go once many are held.
void LoopbackServer::Run() {
    constexpr std::size_t STALLED_KEPT = 64;
    std::vector<int> held;
    std::deque<int> stalled;
    const bool streaming = m_kind == Kind::STREAM;
    for (;;) {
        // Rebuilt each round: 0 is the listener, 1 the wake pipe, and held connections follow from
        // 2.
        std::vector<pollfd> fds = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        for (int fd : held) {
            fds.push_back({fd, POLLIN, 0});
        }
        // Waits without limit unless streams are held; then it wakes after 20 ms at the latest to
        // send the next event.
        if (::poll(fds.data(), fds.size(), streaming && !held.empty() ? 20 : -1) < 0) {
            continue;
        }
        if (fds[1].revents) {
            break;
        }
        // Walks fds, not held, so erasing from held does not disturb the loop. Whatever a held
        // peer sends is thrown away.
        for (std::size_t i = 2; i < fds.size(); ++i) {
            char buffer[4096];
            if (fds[i].revents && ::recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) {
                ::close(fds[i].fd);
                std::erase(held, fds[i].fd);
            }
        }
        if (streaming) {
            for (int fd : held) {
                ::send(fd, "data: tick\n\n", 12, MSG_DONTWAIT | MSG_NOSIGNAL);
            }
        }
        if (!fds[0].revents) {
            continue;
        }
        const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        ++m_connections;
        if (m_kind == Kind::SILENT) {
            held.push_back(client);
        } else if (!Serve(client)) {
            ::close(client);
        } else if (m_kind == Kind::STALLED_BODY) {
            stalled.push_back(client);
            // The 65th stalled connection closes the oldest, which bounds the open descriptors.
            if (stalled.size() > STALLED_KEPT) {
                ::close(stalled.front());
                stalled.pop_front();
            }
        } else {
            // Only STREAM connections get here: Serve returns true for no other kind but
            // STALLED_BODY.
            held.push_back(client);
        }
    }
    for (int fd : held) {
        ::close(fd);
    }
    for (int fd : stalled) {
        ::close(fd);
    }
}

bool LoopbackServer::Serve(int fd) {
    // Each recv gives up after 5 seconds, so that a client that sends nothing does not block the
    // only thread for good.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (m_kind == Kind::CLOSE_AT_ONCE) {
        return false;
    }
    RecordedRequest request;
    if (m_kind == Kind::GARBAGE) {
        char buffer[4096];
        // The request is read first because on Linux closing a socket with unread data resets the
        // connection, and the client could lose the answer.
        [[maybe_unused]] const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        SendAll(fd, "this is not HTTP at all\r\n\r\n");
        return false;
    }
    if (!ReadRequest(fd, request)) {
        return false;
    }
    // Recorded before any answer goes out, so a client that has its answer will find its request
    // in Requests().
    if (m_recording) {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
    }
    switch (m_kind) {
    case Kind::EMPTY_REPLY:
        return false;
    case Kind::SHORT_BODY:
        SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\nabc");
        return false;
    case Kind::STALLED_BODY:
        SendAll(fd,
                std::string("HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n").append(512, 'x'));
        return true;
    case Kind::STREAM:
        SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n");
        return true;
    default:
        break;
    }
    // Read once, so that the status line, Location and body agree even if SetStatus is called
    // meanwhile.
    const int status = m_status;
    std::string head = "HTTP/1.1 ";
    head.append(std::to_string(status)).append(" Status\r\n");
    if (status >= 300 && status < 400) {
        head += "Location: /elsewhere\r\n";
    }
    // HTTP allows no body with 204 and 304, so these end at the blank line.
    if (status == 204 || status == 304) {
        SendAll(fd, head + "Connection: close\r\n\r\n");
    } else {
        SendAll(fd, head + "Content-Length: 2\r\nConnection: close\r\n\r\nok");
    }
    return false;
}

RefusingPort::RefusingPort() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // No SO_REUSEADDR: nobody else may bind the port while it is held.
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(m_fd);
        throw std::runtime_error("cannot bind on loopback");
    }
    m_port = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
    ::close(m_fd);
}

// The port was free a moment ago but is not reserved: another socket may be given it after the
// close.
int ClosedPort() {
    int port = 0;
    const int fd = Listen(false, port);
    ::close(fd); // nothing listens there now
    return port;
}
