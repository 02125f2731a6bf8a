#pragma once

#include <chrono>
#include <string>
#include <vector>

// A program this one started and may have to end. It is held by a process file descriptor,
// so a signal never reaches another process that took its number after it ended.
class StartedProgram {
public:
    StartedProgram() = default; // nothing to end (nothing started, or a stand-in)
    explicit StartedProgram(long pid);
    ~StartedProgram(); // lets go of the program; does not end it
    StartedProgram(StartedProgram&& other) noexcept;
    StartedProgram& operator=(StartedProgram&& other) noexcept;
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    bool Running() const;
    // Asks it to end (SIGTERM); if it is still there after grace, kills it (SIGKILL). Returns
    // once it is gone, or at the latest a moment after the kill.
    void End(std::chrono::milliseconds grace = std::chrono::seconds(2));

private:
    int m_fd = -1;
};

// What a start gives back: whether the program started, and the program itself.
struct Launch {
    bool started = false;
    StartedProgram program;
};

// Starts program with the arguments as a list (no shell) in folder and does not wait for it;
// it runs on by itself. Not started when it is missing or not executable.
Launch LaunchDetached(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& folder);
