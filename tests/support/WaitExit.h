#pragma once

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>

// Waits for a child process to end: its exit status, 128 + the signal that ended it, or -1 when
// it did not end within limit (it is then killed, so that no test leaves it behind).
inline int WaitExit(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
