// What a mail exchange costs while it waits for the mail program's reply: CPU time over wall
// time across three one-second polls of a reply that does not come.
#include "monitor/MailJob.h"
#include "platform/TempFiles.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {
double Seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void RunFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    char folder[] = "/tmp/quorvil-wait-XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("wait_bench");
        return 1;
    }
    MailSetup setup;
    setup.folder = folder;
    setup.program = std::string(folder) + "/Postvane";
    // A mail program that is started and never replies.
    setup.launch = [](const std::string&, const std::vector<std::string>&, const std::string&) {
        return Launch{true, {}};
    };
    MailJob job(setup, "message");
    job.Start();
    RunFor(10); // the event loop's own set-up is not part of waiting
    const double wall0 = Seconds(CLOCK_MONOTONIC);
    const double cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    RunFor(3000);
    const double wall = Seconds(CLOCK_MONOTONIC) - wall0;
    const double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    job.Abandon();
    SweepTempFiles(folder);
    std::remove(folder);
    std::printf("waited %.3f s, used %.6f s of CPU\n", wall, cpu);
    std::printf("ratio wait-cpu/wall %.5f\n", cpu / wall);
    return 0;
}
