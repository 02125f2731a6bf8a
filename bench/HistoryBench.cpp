// The history's costs, each against a baseline of the same run:
// - recording one result (as the program does once a second: kept, then written in one
//   transaction) against one check of a loopback server that answers;
// - opening the History window and drawing it for a target checked every minute, over 30 days
//   and over a year, against over 24 hours; and over a year for a target with two full years of
//   hourly summaries (every hour of both years summarised), against the same 24 hours;
// - the file's bytes per raw result, on one million results of 100 targets.
#include "HistoryFill.h"
#include "LoopbackServers.h"
#include "RatioReporter.h"

#include "app/HistoryWindow.h"
#include "platform/VxHttp.h"
#include "targets/TimeText.h"

#include <QApplication>
#include <QPixmap>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
std::string MakeFolder() {
    std::string pattern = (fs::temp_directory_path() / "quorvil-bench-XXXXXX").string();
    return ::mkdtemp(pattern.data());
}

void Probe(benchmark::State& state) {
    static LoopbackServer server(LoopbackServer::Kind::HTTP);
    server.SetRecording(false);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
    for (auto _ : state) {
        HttpResult result;
        std::thread worker([&] { result = HttpPost(url.c_str(), ""); });
        worker.join();
        if (result.code != 0) {
            state.SkipWithError("the check failed");
        }
    }
}

void HistoryRecord(benchmark::State& state) {
    const std::string folder = MakeFolder();
    {
        HistoryStore store(folder, CurrentTimeMs);
        CheckRecord record = AnsweredIn(23);
        record.intervalMinutes = 1;
        int target = 0;
        for (auto _ : state) {
            record.startMs = CurrentTimeMs();
            store.Record("127.0.0.1", std::to_string(8000 + target++ % 100), record);
            if (!store.Flush()) {
                state.SkipWithError(store.Problem().c_str());
            }
        }
    }
    fs::remove_all(folder);
}

// A target checked every intervalMinutes for days up to now, answered in 15 to 51 ms by turns
// and refused about once a thousand checks, in a folder of its own.
struct CheckedFor {
    CheckedFor(std::uint32_t intervalMinutes, int days) : folder(MakeFolder()) {
        const TimeMs now = CurrentTimeMs() / MS_PER_MINUTE * MS_PER_MINUTE;
        FilledTarget web{"127.0.0.1", "8080", intervalMinutes, nullptr};
        web.result = [intervalMinutes](TimeMs t) {
            const auto minute = t / MS_PER_MINUTE;
            return minute % (997 * intervalMinutes) == 0
                       ? FailedWith(HttpOutcome::REFUSED, 7, 1)
                       : AnsweredIn(15 + static_cast<int>(minute % 37));
        };
        FillHistory(folder, {web}, {{now - days * MS_PER_DAY, now}});
        store = std::make_unique<HistoryStore>(folder, CurrentTimeMs);
    }
    ~CheckedFor() {
        store.reset();
        fs::remove_all(folder);
    }
    std::string folder;
    std::unique_ptr<HistoryStore> store;
};

// Every minute for a year, once for all ranges.
CheckedFor& Year() {
    static CheckedFor year(1, 365);
    return year;
}

void OpenAndDraw(benchmark::State& state, HistoryStore& store, HistoryRange range) {
    for (auto _ : state) {
        HistoryWindow window(
            store, "127.0.0.1", "8080", CurrentTimeMs, [] { return 1; }, nullptr, range);
        window.show();
        const QPixmap drawn = window.grab(); // drawn whole
        benchmark::DoNotOptimize(drawn.cacheKey());
        window.hide();
    }
}

void HistoryOpen(benchmark::State& state) {
    OpenAndDraw(state, *Year().store, static_cast<HistoryRange>(state.range(0)));
}

void HistoryOpenFull(benchmark::State& state) {
    // Every ten minutes for two years: every hour of both summarised.
    static CheckedFor full(10, 730);
    if (full.store->Hours("127.0.0.1", "8080", 0, CurrentTimeMs()).size() < 730 * 24 - 2) {
        state.SkipWithError("the two years are not summarised whole");
        return;
    }
    OpenAndDraw(state, *full.store, HistoryRange::YEAR);
}

// One million results of 100 targets, a minute apart per target, the way the program writes
// them; the file's size with everything in it, per result.
double BytesPerResult() {
    const std::string folder = MakeFolder();
    constexpr int TARGETS = 100;
    constexpr int RESULTS = 1000000;
    const TimeMs start = CurrentTimeMs() - RESULTS / TARGETS * MS_PER_MINUTE;
    TimeMs now = start;
    {
        HistoryStore store(
            folder, [&now] { return now; }, [](const std::string&) {});
        for (int i = 0; i < RESULTS; ++i) {
            CheckRecord r =
                i % 50 == 0 ? FailedWith(HttpOutcome::REFUSED, 7, 2) : AnsweredIn(10 + i % 300);
            r.startMs = start + (i / TARGETS) * MS_PER_MINUTE + i % TARGETS;
            r.intervalMinutes = 1;
            store.Record("10.0.0." + std::to_string(i % TARGETS), "8080", r);
            if (i % TARGETS == TARGETS - 1) {
                now = r.startMs;
                if (i % (60 * TARGETS) == 60 * TARGETS - 1) {
                    store.Flush();
                    store.Maintain();
                }
            }
        }
        store.Flush();
        for (int i = 0; i < 2 * TARGETS; ++i) {
            store.Maintain();
        }
    } // closed: the journal is folded into the file
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        bytes += entry.file_size();
    }
    fs::remove_all(folder);
    return static_cast<double>(bytes) / RESULTS;
}
} // namespace

BENCHMARK(Probe)->Unit(benchmark::kMicrosecond)->Iterations(4000);
BENCHMARK(HistoryRecord)->Unit(benchmark::kMicrosecond)->Iterations(4000);
BENCHMARK(HistoryOpen)
    ->Arg(static_cast<int>(HistoryRange::DAY))
    ->Arg(static_cast<int>(HistoryRange::MONTH))
    ->Arg(static_cast<int>(HistoryRange::YEAR))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(HistoryOpenFull)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The offscreen platform says this at every show; the ratio lines are what matters here.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        if (!text.contains(QStringLiteral("propagateSizeHints"))) {
            std::fprintf(stderr, "%s\n", qPrintable(text));
        }
    });
    HttpGlobalInit();
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    const std::string day = "HistoryOpen/" + std::to_string(static_cast<int>(HistoryRange::DAY));
    RatioReporter reporter(
        {{"history-record/probe", {"HistoryRecord", "Probe"}},
         {"history-open-30d/history-open-24h",
          {"HistoryOpen/" + std::to_string(static_cast<int>(HistoryRange::MONTH)), day}},
         {"history-open-1y/history-open-24h",
          {"HistoryOpen/" + std::to_string(static_cast<int>(HistoryRange::YEAR)), day}},
         {"history-open-1y-full/history-open-24h", {"HistoryOpenFull", day}}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("ratio history-bytes/result %.1f\n", BytesPerResult());
    benchmark::Shutdown();
    return 0;
}
