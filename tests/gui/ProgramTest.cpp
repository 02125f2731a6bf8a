// The built program, started in a folder of its own as a user would start it.
#include "../TestFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;
namespace fs = std::filesystem;

namespace {
// A folder holding a copy of the program: a whole installation.
class Installation : public TestFolder {
public:
    Installation() { fs::copy_file(QUORVIL_BINARY, Program()); }
    std::string Program() const { return File("quorvil"); }

    // Starts the program with the given extra environment (the rest is cleared) and
    // standard error into a file.
    pid_t Start(std::vector<std::string> arguments, std::vector<std::string> environment) const {
        arguments.insert(arguments.begin(), Program());
        std::vector<char*> argv;
        for (auto& a : arguments) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : environment) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        const std::string errors = File("stderr.txt");
        posix_spawn_file_actions_addopen(&files, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t pid = -1;
        posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&files);
        return pid;
    }
};

// Waits for the process to end; -1 when it did not end in time (it is then killed).
int WaitExit(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(20)) {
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

bool WaitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

const char* const UNIX_SETTINGS =
    "\"640\",\"480\"\n\"70\",\"120\",\"60\",\"150\",\"150\",\"160\"\n7\n"
    "\"h\",\"80\",\"60\",\"n\"\n";
const char* const SAVED_SETTINGS =
    "\"640\",\"480\"\r\n\"70\",\"120\",\"60\",\"150\",\"150\",\"160\"\r\n1\r\n"
    "\"h\",\"80\",\"60\",\"n\",\"-1\"\r\n";
} // namespace

TEST(Program, PoliteEndRequestsSaveTheSettings) {
    for (int signalNumber : {SIGTERM, SIGINT}) {
        for (bool task : {false, true}) {
            Installation install;
            install.Write("Settings.txt", UNIX_SETTINGS);
            install.Write("tmp1A2B.tmp", "left over");
            const pid_t pid =
                install.Start(task ? std::vector<std::string>{"-task"} : std::vector<std::string>{},
                              {"QT_QPA_PLATFORM=offscreen", "HOME=/tmp"});
            ASSERT_GT(pid, 0);
            ASSERT_TRUE(WaitUntil([&] { return !fs::exists(install.File("tmp1A2B.tmp")); }));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::kill(pid, signalNumber);
            EXPECT_EQ(WaitExit(pid), 0) << signalNumber << " task=" << task;
            EXPECT_EQ(install.Read("Settings.txt"), SAVED_SETTINGS)
                << signalNumber << " task=" << task;
        }
    }
}

TEST(Program, KilledProgramKeepsTheOldSettings) {
    Installation install;
    install.Write("Settings.txt", UNIX_SETTINGS);
    install.Write("tmp1A2B.tmp", "left over");
    const pid_t pid = install.Start({}, {"QT_QPA_PLATFORM=offscreen", "HOME=/tmp"});
    ASSERT_GT(pid, 0);
    // A sign of life first: the program sweeps its folder as it starts.
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(install.File("tmp1A2B.tmp")); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, SIGKILL);
    EXPECT_EQ(WaitExit(pid), 128 + SIGKILL);
    EXPECT_EQ(install.Read("Settings.txt"), UNIX_SETTINGS);
}

TEST(Program, WithoutADisplayItSaysSoAndFails) {
    Installation install;
    const pid_t pid = install.Start({}, {"HOME=/tmp"});
    EXPECT_EQ(WaitExit(pid), 1);
    const std::string errors = install.Read("stderr.txt");
    EXPECT_NE(errors.find("no display"), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_FALSE(fs::exists(install.File("Settings.txt")));
}
