// The monitor at scale: 1,000 and 5,000 targets at 1-minute intervals, checked for real against
// HTTP servers on loopback addresses, on a clock that the benchmark moves a second at a time
// (each simulated second ends when the checks it started have ended, as they would well within
// a real one). It prints:
//   ratio schedule-gap-1k-at-1min/interval  the mean time between two checks of one target
//   ratio schedule-gap-5k-at-1min/interval  over its interval
//   ratio check-cpu-1k/probe-cpu             the monitor's whole CPU per check (the probes'
//                                            threads included, the servers' excluded) over one
//                                            bare probe's own
//   ratio disk-bytes/check                   bytes the monitor handed to write calls per check,
//                                            the checks' own requests left out (its files, and
//                                            what little it writes to pipes and the kernel)
#include "engine/Monitor.h"
#include "platform/VxHttp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {
constexpr int PORTS = 25; // each on 127.0.0.2 up to 127.0.0.201: 5,000 distinct targets
constexpr int ADDRESSES = 200;

double ThreadCpu(pthread_t thread) {
    clockid_t clock{};
    timespec t{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &t) != 0) {
        return 0;
    }
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double ProcessCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Bytes this process has handed to write calls so far (files, sockets, pipes alike).
long long WrittenBytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "wchar:") {
            return value;
        }
    }
    return 0;
}

// HTTP servers on PORTS ports of ADDRESSES loopback addresses, one thread polling them all,
// answering every request 200 and closing.
class Servers {
public:
    Servers() {
        for (int a = 0; a < ADDRESSES; ++a) {
            for (int p = 0; p < PORTS; ++p) {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_port = htons(static_cast<std::uint16_t>(Port(p)));
                inet_pton(AF_INET, Address(a).c_str(), &address.sin_addr);
                const int on = 1;
                ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
                if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                    ::listen(fd, 512) != 0) {
                    std::perror("schedule_bench: listen");
                    std::exit(1);
                }
                m_listeners.push_back({fd, POLLIN, 0});
            }
        }
        m_thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "servers"); // told apart in a profile
            Run();
        });
    }
    ~Servers() {
        m_stop = true;
        m_thread.join();
        for (const pollfd& p : m_listeners) {
            ::close(p.fd);
        }
    }
    static std::string Address(int a) {
        char text[16];
        std::snprintf(text, sizeof text, "127.0.0.%d", 2 + a);
        return text;
    }
    static int Port(int p) { return 28100 + p; }
    double Cpu() { return ThreadCpu(m_thread.native_handle()); }
    // Bytes the servers wrote (curl's own sends are not write calls, and not counted).
    long long SocketBytes() const { return m_bytes; }

private:
    void Run() {
        std::map<int, std::string> clients;
        while (!m_stop) {
            std::vector<pollfd> fds = m_listeners;
            for (const auto& [fd, got] : clients) {
                fds.push_back({fd, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 50) <= 0) {
                continue;
            }
            for (const pollfd& p : fds) {
                if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) {
                    continue;
                }
                if (!clients.contains(p.fd) && p.fd <= m_listeners.back().fd &&
                    p.fd >= m_listeners.front().fd) {
                    for (int fd; (fd = ::accept4(p.fd, nullptr, nullptr,
                                                 SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
                        clients[fd];
                    }
                    continue;
                }
                char buffer[4096];
                const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
                std::string& got = clients[p.fd];
                if (n > 0) {
                    got.append(buffer, static_cast<std::size_t>(n));
                }
                if (n <= 0 || got.find("\r\n\r\n") != std::string::npos) {
                    if (n > 0) {
                        static const char ANSWER[] =
                            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                        const ssize_t sent = ::write(p.fd, ANSWER, sizeof ANSWER - 1);
                        m_bytes += sent > 0 ? sent : 0;
                    }
                    ::close(p.fd);
                    clients.erase(p.fd);
                }
            }
        }
        for (const auto& [fd, got] : clients) {
            ::close(fd);
        }
    }

    std::vector<pollfd> m_listeners;
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_bytes{0};
    std::thread m_thread;
};

// The fake clock, and when each target's checks started on it (read on the probes' threads).
std::atomic<TimeMs> g_nowMs{1709802302000};
std::mutex g_startsGuard;
std::map<std::string, std::vector<Time64>> g_starts;

HttpResult RecordingRequest(const HttpRequest& request) {
    {
        std::lock_guard lock(g_startsGuard);
        g_starts[request.url].push_back(g_nowMs / 1000);
    }
    return HttpCheck(request);
}

struct Measure {
    double meanGapS = 0;
    double cpuPerCheckS = 0;
    double bytesPerCheck = 0;
};

long long Count() {
    long long count = 0;
    for (const auto& [key, list] : g_starts) {
        count += static_cast<long long>(list.size());
    }
    return count;
}

void RunEvents(const std::function<bool()>& done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
}

Measure Simulate(Servers& servers, int targets, int minutes) {
    const fs::path folder =
        fs::temp_directory_path() /
        ("quorvil-schedule-bench-" + std::to_string(::getpid()) + "-" + std::to_string(targets));
    fs::create_directories(folder);
    std::string settings =
        "\"760\",\"420\"\r\n\"60\",\"120\",\"60\",\"150\",\"150\",\"160\"\r\n1\r\n";
    for (int i = 0; i < targets; ++i) {
        char line[80];
        std::snprintf(line, sizeof line, "\"%s\",\"%d\",\"1\",\"n\",\"-1\"\r\n",
                      Servers::Address(i / PORTS).c_str(), Servers::Port(i % PORTS));
        settings += line;
    }
    std::ofstream(folder / "Settings.txt", std::ios::binary) << settings;

    Monitor::Services services = Monitor::DefaultServices();
    services.nowMs = [] { return g_nowMs.load(); };
    services.steadyMs = [] { return g_nowMs.load(); };
    services.bootMs = [] { return g_nowMs.load(); };
    services.request = RecordingRequest;
    services.checkTimerMs = 24 * 3600 * 1000; // ticked here, a simulated second each
    services.historyTimerMs = 24 * 3600 * 1000;
    services.watchSystem = false;
    {
        std::lock_guard lock(g_startsGuard);
        g_starts.clear();
    }
    long long checks = 0;
    double cpu = 0;
    long long bytes = 0;
    {
        Monitor monitor(folder.string(), services);
        monitor.Start();
        const TimeMs startMs = g_nowMs.load();
        // The first minute settles the schedule; the rest is measured.
        double cpu0 = 0;
        double server0 = 0;
        long long bytes0 = 0;
        for (TimeMs second = 0; second <= TimeMs(minutes) * 60; ++second) {
            if (second == 60) {
                cpu0 = ProcessCpu();
                server0 = servers.Cpu();
                bytes0 = WrittenBytes() - servers.SocketBytes();
                std::lock_guard lock(g_startsGuard);
                checks = -Count();
            }
            g_nowMs = startMs + second * 1000;
            monitor.OnTimer();
            RunEvents([&] { return monitor.ChecksInFlight() == 0; });
            monitor.FlushHistory();
        }
        monitor.Stop();
        cpu = ProcessCpu() - cpu0 - (servers.Cpu() - server0);
        bytes = WrittenBytes() - servers.SocketBytes() - bytes0;
    }
    std::lock_guard lock(g_startsGuard);
    checks += Count();
    double gaps = 0;
    long long count = 0;
    for (const auto& [key, list] : g_starts) {
        for (std::size_t i = 2; i < list.size(); ++i) { // from the second minute on
            gaps += static_cast<double>(list[i] - list[i - 1]);
            ++count;
        }
    }
    fs::remove_all(folder);
    Measure measure;
    measure.meanGapS = count ? gaps / static_cast<double>(count) : 0;
    measure.cpuPerCheckS = checks ? cpu / static_cast<double>(checks) : 0;
    measure.bytesPerCheck = checks ? static_cast<double>(bytes) / static_cast<double>(checks) : 0;
    std::printf("%d targets: %lld checks measured, mean gap %.2f s, %.1f us CPU and %.0f bytes "
                "written per check\n",
                targets, checks, measure.meanGapS, measure.cpuPerCheckS * 1e6,
                measure.bytesPerCheck);
    return measure;
}

// One bare probe's own CPU: the same requests, one after the other, on this thread.
double ProbeCpu(Servers& servers, int count) {
    const double server0 = servers.Cpu();
    const double cpu0 = ProcessCpu();
    for (int i = 0; i < count; ++i) {
        HttpRequest request;
        request.url = "http://" + Servers::Address(i % ADDRESSES) + ":" +
                      std::to_string(Servers::Port(i % PORTS)) + "/";
        const HttpResult result = HttpCheck(request);
        if (result.code != 0) {
            std::fprintf(stderr, "schedule_bench: the probe failed (%d)\n", result.code);
            std::exit(1);
        }
    }
    const double cpu = ProcessCpu() - cpu0 - (servers.Cpu() - server0);
    std::printf("probe: %.1f us CPU per check\n", cpu / count * 1e6);
    return cpu / count;
}
} // namespace

int main(int argc, char** argv) {
    // A listening socket for each server, and the checks' own.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    HttpGlobalInit();
    QCoreApplication application(argc, argv);
    Servers servers;
    const double probe = ProbeCpu(servers, 2000);
    const Measure one = Simulate(servers, 1000, 4);
    const Measure five = Simulate(servers, 5000, 4);
    std::printf("ratio schedule-gap-1k-at-1min/interval %.3f\n", one.meanGapS / 60);
    std::printf("ratio schedule-gap-5k-at-1min/interval %.3f\n", five.meanGapS / 60);
    std::printf("ratio check-cpu-1k/probe-cpu %.2f\n", one.cpuPerCheckS / probe);
    std::printf("ratio disk-bytes/check %.0f\n", one.bytesPerCheck);
    return 0;
}
