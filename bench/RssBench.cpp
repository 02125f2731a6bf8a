// The whole program's resident memory, idle with 10,000 targets loaded against the same
// program with none, and with 10,000 targets and a year of history against the same without
// it, all started in the same run (medians of three pairs).
#include "HistoryFill.h"
#include "targets/TimeText.h"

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

std::string MakeFolder() {
    std::string pattern = (fs::temp_directory_path() / "quorvil-rss-XXXXXX").string();
    return ::mkdtemp(pattern.data());
}

// A year of history of 100 of the targets, checked hourly: summaries for the year, raw results
// for the last 35 days. Made once, copied into each run's folder.
std::string YearOfHistory() {
    const std::string folder = MakeFolder();
    const TimeMs now = CurrentTimeMs();
    std::vector<FilledTarget> targets;
    for (int i = 0; i < 100; ++i) {
        FilledTarget t{"127.0.0.1", "9", 60, nullptr};
        t.address = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
        t.result = [i](TimeMs when) {
            return (when / MS_PER_HOUR + i) % 50 == 0 ? FailedWith(HttpOutcome::REFUSED, 7, 1)
                                                      : AnsweredIn(10 + i % 40);
        };
        targets.push_back(std::move(t));
    }
    FillHistory(folder, targets, {{now - 365 * MS_PER_DAY, now - MS_PER_HOUR}});
    return folder + "/" + HistoryStore::FILE_NAME;
}

// Starts the program in a folder of its own with targets on a closed loopback port (each check
// fails at once), and the history file when one is given; lets it settle, reads its memory.
long IdleResidentKb(int targets, const std::string& history = {}) {
    const std::string folder = MakeFolder();
    fs::copy_file(QUORVIL_BINARY, folder + "/quorvil");
    if (!history.empty()) {
        fs::copy_file(history, folder + "/" + HistoryStore::FILE_NAME);
    }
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
    const std::string history = YearOfHistory();
    std::printf("history file: %ju bytes\n", static_cast<std::uintmax_t>(fs::file_size(history)));
    std::vector<double> ratios;
    std::vector<double> historyRatios;
    for (int round = 0; round < 3; ++round) {
        const long empty = IdleResidentKb(0);
        const long loaded = IdleResidentKb(10000);
        const long withHistory = IdleResidentKb(10000, history);
        std::printf("round %d: empty %ld kB, 10,000 targets %ld kB, and a year of history %ld kB\n",
                    round + 1, empty, loaded, withHistory);
        ratios.push_back(empty > 0 ? static_cast<double>(loaded) / static_cast<double>(empty) : 0);
        historyRatios.push_back(loaded > 0 ? static_cast<double>(withHistory) / loaded : 0);
    }
    fs::remove_all(fs::path(history).parent_path());
    std::sort(ratios.begin(), ratios.end());
    std::sort(historyRatios.begin(), historyRatios.end());
    std::printf("ratio rss-10k/rss-empty %.2f\n", ratios[1]);
    std::printf("ratio rss-10k-history/rss-10k %.2f\n", historyRatios[1]);
    return 0;
}
