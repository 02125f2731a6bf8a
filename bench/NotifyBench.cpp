// How soon a failed check's notification reaches the desktop while five mail exchanges wait
// for their mail program, against none waiting. Runs on a desktop session whose notification
// service is the tests' stand-in (with-desktop --no-notifications).
#include "FakeWorld.h"
#include "NotificationStandIn.h"
#include "Rounds.h"
#include "TestFolder.h"

#include "app/DlgMain.h"
#include "monitor/DlgCom.h"
#include "platform/Process.h"
#include "platform/VxHttp.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {
constexpr int ROUNDS = 7;

// One round: mailTargets targets whose mails wait for their mail program, then one more target
// fails; the seconds from that check's start to its notification.
double Round(NotificationStandIn& service, int mailTargets) {
    TestFolder folder;
    std::string settings = "\"640\",\"480\"\r\n\"60\"\r\n0\r\n";
    for (int i = 1; i <= mailTargets; ++i) {
        settings += "\"127.0.0." + std::to_string(i) + "\",\"80\",\"1\",\"mail\",\"1\"\r\n";
    }
    settings += "\"127.0.0.99\",\"80\",\"1\",\"measured\",\"-1\"\r\n";
    folder.Write("Settings.txt", settings);
    // The stand-in mail program waits without polling, as a real one waiting on its server
    // does: a wake-up loop in five of them would be noise in what is measured.
    mkfifo(folder.File("release").c_str(), 0600);
    folder.Write("Postvane", "#!/bin/sh\nread _ < release\n"
                             "printf 'Send OK\\r\\nEnd\\r\\n' > \"$2\"\n");
    fs::permissions(folder.File("Postvane"), fs::perms::owner_all);

    FakeWorld world;
    world.defaultResult = 7;
    DlgMain::Services services = world.Services();
    services.mailProgram = folder.File("Postvane");
    int launches = 0;
    services.launch = FakeWorld::CountingLaunch(launches);
    services.mailPollMs = 20;
    // Alarms close behind each other are gathered on purpose; what is measured here is the
    // waiting mail's effect on an alarm said at once.
    services.gatherAlarmsMs = 0;
    DlgMain dlg(folder.Path(), services);
    dlg.StartHidden();
    WaitUntil([&] { return dlg.m_trayIcon.IsShown() && dlg.Notifier().ShowsActions(); });

    QElapsedTimer clock;
    double seconds = -1;
    int release = -1;
    service.onNotify = [&](const NotificationStandIn::Call& call) {
        // The notification that counts the measured failure too.
        const QString counted = QString::number(mailTargets + 1) + " Response Failure";
        if (seconds < 0 && clock.isValid() && call.body.startsWith(counted)) {
            seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
            // The mail exchanges may end now: a line for each, and for any still to come.
            release = open(folder.File("release").c_str(), O_RDWR | O_CLOEXEC);
            const std::string lines(mailTargets + 1, '\n');
            if (release < 0 || write(release, lines.data(), lines.size()) < 0) {
                std::perror("notify_bench: release");
            }
        }
    };
    world.now += 1; // every target falls due, none overdue: one check a tick
    // Ticks as the check timer gives them; they run inside the mail waits, as real ones do.
    // A check starts once the one before has its mail under way.
    int started = 0;
    // Once the exchanges wait, the measured check comes after a pause, so that it meets them
    // waiting, not the last one's notification still on its way.
    QElapsedTimer waiting;
    std::function<void()> tick = [&] {
        if (started == launches && started == mailTargets && !waiting.isValid()) {
            waiting.start();
        }
        if (started == launches && (started < mailTargets || waiting.elapsed() >= 200)) {
            if (started == mailTargets) {
                clock.start();
            }
            dlg.Engine().OnTimer(); // every target is due: each tick starts one check
            ++started;
        }
        if (!clock.isValid()) {
            QTimer::singleShot(5, tick);
        }
    };
    QTimer::singleShot(0, tick);
    WaitUntil([&] { return seconds >= 0 && dlg.findChildren<DlgCom*>().isEmpty(); }, 120000);
    service.onNotify = nullptr;
    if (release >= 0) {
        close(release);
    }
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    HttpGlobalInit();
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    NotificationStandIn service;
    if (!service.Registered()) {
        std::fprintf(stderr, "notify_bench: the notification service's name is taken\n");
        return 1;
    }
    return PrintRoundsRatio(
        "notify_bench", "notify-latency-5-mails/notify-latency", ROUNDS,
        [&service] { return Round(service, 5); }, [&service] { return Round(service, 0); });
}
