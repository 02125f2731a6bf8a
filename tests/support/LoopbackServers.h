#pragma once

// Real servers on the loopback interface for tests and benchmarks; nothing leaves the machine.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One received HTTP request.
struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::string> headers; // "Name: value" lines as received
    std::string body;
    std::string Header(const std::string& name) const; // value, or empty
};

// A server that listens on 127.0.0.1 (or ::1) in a thread of its own until destroyed.
class LoopbackServer {
public:
    enum class Kind {
        HTTP,          // answers every request with its status (200 unless set) and records it
        SILENT,        // accepts and never answers
        GARBAGE,       // answers with bytes that are not HTTP, then closes
        EMPTY_REPLY,   // reads the request, then closes without a byte
        CLOSE_AT_ONCE, // closes each connection as soon as it is accepted, unread
        SHORT_BODY,    // "200 OK" with a Content-Length of 1000, then 3 bytes and the end
        STALLED_BODY,  // "200 OK" with a Content-Length of 1 MB, a few bytes, then nothing more
        STREAM,        // "200 OK" and an event stream that never ends
    };
    explicit LoopbackServer(Kind kind, bool ipv6 = false);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const { return m_port; }
    // The status an HTTP server answers with; a 3xx one names another place to go.
    void SetStatus(int status) { m_status = status; }
    // Requests are kept for Requests() unless this is turned off (benchmarks send many).
    void SetRecording(bool on) { m_recording = on; }
    std::vector<RecordedRequest> Requests() const;
    int Connections() const { return m_connections; }

private:
    void Run();
    // Answers one connection; true when it is to be held open rather than closed.
    bool Serve(int fd);

    Kind m_kind;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    std::atomic<int> m_connections{0};
    std::atomic<bool> m_recording{true};
    std::atomic<int> m_status{200};
    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
    std::thread m_thread;
};

// A loopback port with nothing listening on it.
int ClosedPort();

// A loopback port that refuses connections for as long as this lives: bound, never listening,
// so that no other test's server can take it meanwhile (as one can a ClosedPort).
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};
