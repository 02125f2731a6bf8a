// What the mail wait costs while it waits: CPU time over wall time across three one-second
// polls, the way the window waits for the mail program's reply.
#include "monitor/MessageWait.h"

#include <QCoreApplication>

#include <cstdio>
#include <ctime>

namespace {
double Seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    MessageWait waits;
    waits.Wait(10); // the event loop's own set-up is not part of waiting
    const double wall0 = Seconds(CLOCK_MONOTONIC);
    const double cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (int poll = 0; poll < 3; ++poll) {
        waits.Wait(1000);
    }
    const double wall = Seconds(CLOCK_MONOTONIC) - wall0;
    const double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    std::printf("waited %.3f s, used %.6f s of CPU\n", wall, cpu);
    std::printf("ratio wait-cpu/wall %.5f\n", cpu / wall);
    return 0;
}
