#pragma once

#include "WaitExit.h"

// Debian's Prometheus tools, started by tests: a command run to its end, a server stopped on
// every way out, and plain HTTP GETs to loopback addresses.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tool {
inline pid_t Spawn(const std::vector<std::string>& command, const std::string& outputFile) {
    std::vector<char*> argv;
    for (const auto& a : command) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace tool

// The tools come with the test dependencies (scripts/install-deps --tests); without them the
// tests fail and say so.
inline bool HaveTool(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}
#define REQUIRE_TOOL(path)                                                                         \
    ASSERT_TRUE(HaveTool(path)) << path                                                            \
                                << " is missing: run scripts/install-deps --tests (packages "      \
                                   "prometheus, prometheus-blackbox-exporter, "                    \
                                   "prometheus-alertmanager)"

struct ToolRun {
    int status = -1;    // -1: did not start, or did not end in time
    std::string output; // standard output and error
};

// Runs command (a full path first) to its end; outputFile takes what it writes.
inline ToolRun RunTool(const std::vector<std::string>& command, const std::string& outputFile) {
    ToolRun run;
    const pid_t pid = tool::Spawn(command, outputFile);
    if (pid > 0) {
        run.status = ::WaitExit(pid, std::chrono::seconds(120));
    }
    run.output = tool::ReadFile(outputFile);
    return run;
}

// A server program, ended (SIGTERM, then SIGKILL) when this goes.
class ServerProcess {
public:
    ServerProcess(const std::vector<std::string>& command, std::string logFile)
        : m_log(std::move(logFile)), m_pid(tool::Spawn(command, m_log)) {}
    ~ServerProcess() { Stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool Running() {
        int status = 0;
        if (m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) != 0) {
            m_pid = -1; // ended and collected
        }
        return m_pid > 0;
    }
    void Stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            if (::WaitExit(m_pid, std::chrono::seconds(10)) < 0) {
                ADD_FAILURE() << "a server did not end on SIGTERM and was killed";
            }
            m_pid = -1;
        }
    }
    std::string Log() const { return tool::ReadFile(m_log); }

private:
    std::string m_log;
    pid_t m_pid;
};

struct HttpReply {
    bool answered = false;
    long status = 0;
    std::string body;
};

inline HttpReply HttpGet(const std::string& url) {
    HttpReply reply;
    CURL* h = curl_easy_init();
    if (!h) {
        return reply;
    }
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 30000L);
    curl_easy_setopt(
        h, CURLOPT_WRITEFUNCTION, +[](char* bytes, size_t size, size_t count, void* user) {
            static_cast<std::string*>(user)->append(bytes, size * count);
            return size * count;
        });
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
    if (curl_easy_perform(h) == CURLE_OK) {
        reply.answered = true;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    }
    curl_easy_cleanup(h);
    return reply;
}

inline std::string UrlEscaped(const std::string& text) {
    char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
    std::string out = escaped ? escaped : "";
    curl_free(escaped);
    return out;
}

// Polls until condition holds, while the server runs; false when it ended or time ran out.
inline bool WaitWhileRunning(ServerProcess& server, const std::function<bool()>& condition,
                             std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        if (!server.Running()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}
