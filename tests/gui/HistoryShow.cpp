// The History window over the prepared month, on whatever display there is, for the checks that
// look at it as a person or a screen reader does. Prints "shown" once it is on the screen and
// stays until it is closed or ended.
//   history_show FOLDER [24h|7d|30d|1y]
#include "HistoryFill.h"

#include "app/HistoryWindow.h"
#include "platform/VxHttp.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: history_show FOLDER [24h|7d|30d|1y]\n");
        return 2;
    }
    HttpGlobalInit();
    constexpr TimeMs NOW = 1713258000000; // 2024-04-16 09:00 UTC
    FillPreparedMonth(argv[1], NOW);
    HistoryStore store(argv[1], [] { return NOW; });
    const std::string range = argc > 2 ? argv[2] : "24h";
    HistoryRange chosen = HistoryRange::DAY;
    if (range == "7d") {
        chosen = HistoryRange::WEEK;
    } else if (range == "30d") {
        chosen = HistoryRange::MONTH;
    } else if (range == "1y") {
        chosen = HistoryRange::YEAR;
    }
    HistoryWindow* window = new HistoryWindow(
        store, "127.0.0.1", "8080", [] { return NOW; }, [] { return 0; }, nullptr, chosen);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    QTimer::singleShot(0, [] {
        std::printf("shown\n");
        std::fflush(stdout);
    });
    const int status = application.exec();
    delete window;
    return status;
}
