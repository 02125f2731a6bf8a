// Gathered alert mail: the time from failures due for mail to their one mail handed to the
// mail program, for thirty failing targets against one. The gathering's own while passes on
// the stand-in clock; what is measured is the work of turning the gathered failures into one
// message and one start of the mail program.
#include "FakeWorld.h"
#include "Rounds.h"
#include "TestFolder.h"

#include "app/DlgMain.h"
#include "monitor/DlgCom.h"
#include "platform/VxHttp.h"

#include <QApplication>
#include <QElapsedTimer>

#include <string>
#include <vector>

namespace {
constexpr int ROUNDS = 15;

double Round(int targets) {
    TestFolder folder;
    std::string settings = "\"640\",\"480\"\r\n\"60\"\r\n0\r\n";
    for (int i = 1; i <= targets; ++i) {
        settings += "\"10.0.0." + std::to_string(i) + "\",\"80\",\"1\",\"note " +
                    std::to_string(i) + "\",\"1\"\r\n";
    }
    folder.Write("Settings.txt", settings);
    folder.Write("Alerts.json", "{\"gatherMail\": true}");
    FakeWorld world;
    world.defaultResult = 7;
    DlgMain::Services services = world.Services();
    QElapsedTimer clock;
    double seconds = -1;
    services.launch = [&](const std::string&, const std::vector<std::string>&, const std::string&) {
        seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        return Launch{true, {}};
    };
    DlgMain dlg(folder.Path(), services);
    world.now += 61; // every target falls due
    for (int i = 0; i < targets; ++i) {
        dlg.Engine().OnTimer();
        WaitUntil([&] { return dlg.findChildren<DlgCom*>().isEmpty(); });
    }
    world.now += 31; // the gathering's while is over
    clock.start();
    dlg.Engine().OnTimer();
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    HttpGlobalInit();
    QApplication application(argc, argv);
    return PrintRoundsRatio(
        "mail_bench", "mail-gathered-30/mail-one", ROUNDS, [] { return Round(30); },
        [] { return Round(1); });
}
