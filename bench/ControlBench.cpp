// A script's question to the running program: a "quorvil --status" round trip (start, connect,
// a reply of 10,000 targets, exit) against "quorvil --version" (start and exit), the same
// binary in the same run; medians of interleaved runs.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {
constexpr int TARGETS = 10000;
constexpr int ROUNDS = 21;

// Starts the program with one argument and returns its pid without waiting. The strings are copied
// because argv needs writable char pointers.
pid_t Spawn(const std::string& program, const std::string& argument, const std::string& folder,
            bool quiet) {
    std::string program_ = program;
    std::string argument_ = argument;
    char* argv[] = {program_.data(), argument_.data(), nullptr};
    std::string platform = "QT_QPA_PLATFORM=offscreen";
    std::string home = "HOME=" + folder;
    // The child inherits nothing from the bench's own environment: it gets these two variables
    // only, so it needs no display and its home is the throwaway folder.
    char* envp[] = {platform.data(), home.data(), nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    if (quiet) {
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &files, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

// Blocks until the child ends and reaps it. Death by a signal gives -1, which the callers' range
// checks count as no answer.
int ExitOf(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Seconds one run of the program with the argument takes; its exit status into status.
double Timed(const std::string& program, const std::string& argument, const std::string& folder,
             int* status) {
    const auto start = std::chrono::steady_clock::now();
    *status = ExitOf(Spawn(program, argument, folder, true));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's list as it was. The list must not be empty; with 21
// rounds the index is 10, the true middle.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
} // namespace

int main() {
    std::string pattern = (fs::temp_directory_path() / "quorvil-control-XXXXXX").string();
    // mkdtemp fills in the X's in place, so the pattern has to be a writable string.
    const std::string folder = ::mkdtemp(pattern.data());
    const std::string program = folder + "/quorvil";
    fs::copy_file(QUORVIL_BINARY, program);
    {
        // The block closes the file, so the settings are complete on disk before the monitor
        // starts.
        std::ofstream settings(folder + "/Settings.txt", std::ios::binary);
        settings << "\"800\",\"600\"\r\n\"60\",\"120\",\"60\",\"150\",\"150\",\"160\"\r\n1\r\n";
        // Ports run from 10000 to 19999, within the valid range.
        for (int i = 0; i < TARGETS; ++i) {
            // Distinct ports on a closed loopback address: checks fail at once.
            settings << "\"127.0.0.1\",\"" << 10000 + i << "\",\"60\",\"service " << i
                     << " note\",\"-1\"\r\n";
        }
    }
    const pid_t monitor = Spawn(program, "-task", folder, true);
    int status = -1;
    // Exit statuses 0 to 2 count as an answer. Starting from -1 forces at least one try; 600
    // pauses of 100 ms make the minute, with the time of the tries themselves on top.
    for (int i = 0; i < 600 && (status < 0 || status > 2); ++i) { // up to a minute to start
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Timed(program, "--status", folder, &status);
    }
    if (status < 0 || status > 2) {
        std::fprintf(stderr, "control_bench: the monitor did not answer\n");
        ::kill(monitor, SIGKILL);
        ExitOf(monitor);
        fs::remove_all(folder);
        return 1;
    }
    std::vector<double> statuses;
    std::vector<double> versions;
    // The two kinds of run alternate, so a slow spell of the machine touches both medians.
    for (int round = 0; round < ROUNDS; ++round) {
        int versionStatus = -1;
        versions.push_back(Timed(program, "--version", folder, &versionStatus));
        statuses.push_back(Timed(program, "--status", folder, &status));
        if (status < 0 || status > 2 || versionStatus != 0) {
            std::fprintf(stderr, "control_bench: a run failed (%d, %d)\n", status, versionStatus);
        }
    }
    ::kill(monitor, SIGTERM);
    // Waits for the monitor to exit after SIGTERM, so it no longer uses the folder when that is
    // removed.
    ExitOf(monitor);
    fs::remove_all(folder);
    std::printf("--status with %d targets: %.1f ms, --version: %.1f ms (medians of %d)\n", TARGETS,
                Median(statuses) * 1000, Median(versions) * 1000, ROUNDS);
    // Both medians are in seconds, so the quotient has no unit; only the line above converts to
    // milliseconds.
    std::printf("ratio status-10k/version %.2f\n", Median(statuses) / Median(versions));
    return 0;
}
