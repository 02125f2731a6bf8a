// The History window over prepared data, on whatever display there is, for the checks that look
// at it as a person or a screen reader does. Prints "shown" once it is on the screen and stays
// until it is closed or ended.
//   history_show FOLDER [1h|6h|24h|7d|30d|1y] [month|workdays]
// month (the default): five weeks of a target checked every minute, ending 2024-04-16 09:00 UTC;
// workdays: a year of a laptop that ran on weekdays 08-18 only, ending 2026-01-02 16:00 local
// time, across a year's change.
#include "HistoryFill.h"

#include "app/HistoryWindow.h"
#include "platform/VxHttp.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <string>

namespace {
TimeMs LocalTime(int year, int month, int day, int hour) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_isdst = -1;
    return static_cast<TimeMs>(std::mktime(&local)) * MS_PER_SECOND;
}
} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: history_show FOLDER [1h|6h|24h|7d|30d|1y] [month|workdays]\n");
        return 2;
    }
    HttpGlobalInit();
    const bool workdays = argc > 3 && std::string(argv[3]) == "workdays";
    const TimeMs now = workdays ? LocalTime(2026, 1, 2, 16) : 1713258000000; // 2024-04-16 09:00 UTC
    if (workdays) {
        FillWorkingYear(argv[1], now);
    } else {
        FillPreparedMonth(argv[1], now);
    }
    HistoryStore store(argv[1], [now] { return now; });
    const std::string range = argc > 2 ? argv[2] : "24h";
    HistoryRange chosen = HistoryRange::DAY;
    if (range == "1h") {
        chosen = HistoryRange::HOUR;
    } else if (range == "6h") {
        chosen = HistoryRange::SIX_HOURS;
    } else if (range == "7d") {
        chosen = HistoryRange::WEEK;
    } else if (range == "30d") {
        chosen = HistoryRange::MONTH;
    } else if (range == "1y") {
        chosen = HistoryRange::YEAR;
    }
    HistoryWindow* window = new HistoryWindow(
        store, "127.0.0.1", "8080", [now] { return now; }, [] { return 0; }, nullptr, chosen);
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
