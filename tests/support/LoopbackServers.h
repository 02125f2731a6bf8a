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
        HTTP,    // answers every request with 200 and records it
        SILENT,  // accepts and never answers
        GARBAGE, // answers with bytes that are not HTTP, then closes
    };
    explicit LoopbackServer(Kind kind, bool ipv6 = false);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const { return m_port; }
    // Requests are kept for Requests() unless this is turned off (benchmarks send many).
    void SetRecording(bool on) { m_recording = on; }
    std::vector<RecordedRequest> Requests() const;
    int Connections() const { return m_connections; }

private:
    void Run();
    void Serve(int fd);

    Kind m_kind;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    std::atomic<int> m_connections{0};
    std::atomic<bool> m_recording{true};
    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
    std::thread m_thread;
};

// A loopback port with nothing listening on it.
int ClosedPort();
