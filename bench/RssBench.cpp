// The whole program's resident memory, idle with 10,000 targets loaded against the same
// program with none, both started in the same run (median of three pairs).
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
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
long ResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// Starts the program in a folder of its own with targets on a closed loopback port (each check
// fails at once), lets it settle, and reads its memory.
long IdleResidentKb(int targets) {
    std::string pattern = (fs::temp_directory_path() / "quorvil-rss-XXXXXX").string();
    const std::string folder = ::mkdtemp(pattern.data());
    fs::copy_file(QUORVIL_BINARY, folder + "/quorvil");
    std::ofstream settings(folder + "/Settings.txt", std::ios::binary);
    settings << "\"800\",\"600\"\r\n\"60\",\"120\",\"60\",\"150\",\"150\",\"160\"\r\n1\r\n";
    for (int i = 0; i < targets; ++i) {
        settings << "\"127.0.0.1\",\"9\",\"60\",\"service " << i
                 << " on the discard port\",\"-1\"\r\n";
    }
    settings.close();
    std::string program = folder + "/quorvil";
    std::string task = "-task";
    char* argv[] = {program.data(), task.data(), nullptr};
    std::string platform = "QT_QPA_PLATFORM=offscreen";
    std::string home = "HOME=" + folder;
    char* envp[] = {platform.data(), home.data(), nullptr};
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], nullptr, nullptr, argv, envp);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long kb = ResidentKb(pid);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    fs::remove_all(folder);
    return kb;
}
} // namespace

int main() {
    std::vector<double> ratios;
    for (int round = 0; round < 3; ++round) {
        const long empty = IdleResidentKb(0);
        const long loaded = IdleResidentKb(10000);
        std::printf("round %d: empty %ld kB, 10,000 targets %ld kB\n", round + 1, empty, loaded);
        ratios.push_back(empty > 0 ? static_cast<double>(loaded) / static_cast<double>(empty) : 0);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("ratio rss-10k/rss-empty %.2f\n", ratios[1]);
    return 0;
}
