// The main window at scale: one tick plus the handling of one failed result (its log line
// written) with 10,000 targets against 100; Delete of 1,000 selected rows and Modify of 1,000
// rows out of 100,000 against a Refresh of the same list. The list is on screen (offscreen
// platform) and every measured step ends with the list drawn.
#include "RatioReporter.h"

#include "FakeWorld.h"

#include "app/DlgMain.h"
#include "listview/TargetListCtrl.h"
#include "monitor/DlgCom.h"
#include "platform/VxHttp.h"
#include "targets/PropertyTexts.h"

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {
struct Window {
    explicit Window(int targets) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quorvil-bench-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        std::string settings =
            "\"800\",\"600\"\r\n\"60\",\"120\",\"60\",\"150\",\"150\",\"160\"\r\n1\r\n";
        for (int i = 0; i < targets; ++i) {
            settings += "\"host" + std::to_string(i) + ".example.test\",\"80\",\"1\",\"service " +
                        std::to_string(i) + "\",\"-1\"\r\n";
        }
        std::FILE* file = std::fopen((folder + "/Settings.txt").c_str(), "wb");
        std::fwrite(settings.data(), 1, settings.size(), file);
        std::fclose(file);
        world.defaultResult = 7; // every check fails
        dlg = std::make_unique<DlgMain>(folder, world.Services());
        dlg->resize(800, 600);
        dlg->show();
        QCoreApplication::processEvents();
    }
    ~Window() {
        dlg.reset();
        std::filesystem::remove_all(folder);
    }
    void Draw() const { dlg->m_listCtrl->viewport()->repaint(); }

    std::string folder;
    FakeWorld world;
    std::unique_ptr<DlgMain> dlg;
};

void TickAndResult(benchmark::State& state) {
    Window window(static_cast<int>(state.range(0)));
    Monitor& engine = window.dlg->Engine();
    // One target due at each tick, as a list kept on time has it: the others far ahead (within
    // their interval, so that nothing pulls them in).
    for (TargetInfo& target : engine.m_targets) {
        target.m_interval = 20000;
        target.m_nextUpdate = window.world.now + 1000000;
    }
    std::size_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        engine.m_targets[next++ % engine.m_targets.size()].m_nextUpdate = window.world.now;
        engine.SelectNextTarget();
        state.ResumeTiming();
        window.world.now += 1;
        engine.OnTimer();
        while (!window.dlg->findChildren<DlgCom*>().isEmpty()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        window.Draw();
    }
}

// Made once for the benchmarks that share it, and gone before the application is.
std::unique_ptr<Window> g_big;

Window& Big() {
    if (!g_big) {
        g_big = std::make_unique<Window>(100000);
    }
    return *g_big;
}

std::vector<int> EveryHundredth() {
    std::vector<int> rows;
    for (int row = 50; row < 100000; row += 100) {
        rows.push_back(row);
    }
    return rows;
}

void Refresh(benchmark::State& state) {
    Window& window = Big();
    for (auto _ : state) {
        window.dlg->m_listCtrl->Refresh(window.dlg->Engine().m_targets);
        window.Draw();
    }
}

void Delete(benchmark::State& state) {
    Window& window = Big();
    const std::vector<int> rows = EveryHundredth();
    for (auto _ : state) {
        state.PauseTiming();
        // Back to 100,000 targets, 1,000 of them selected.
        while (window.dlg->Engine().m_targets.size() < 100000) {
            window.dlg->Engine().m_targets.push_back(window.dlg->Engine().m_targets[0]);
        }
        window.dlg->m_listCtrl->Refresh(window.dlg->Engine().m_targets);
        QItemSelection selection;
        for (int row : rows) {
            const QModelIndex index = window.dlg->m_listCtrl->model()->index(row, 0);
            selection.select(index, index);
        }
        window.dlg->m_listCtrl->selectionModel()->select(
            selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        state.ResumeTiming();
        window.dlg->Engine().DeleteRows(window.dlg->m_listCtrl->GetSelectedIndices());
        window.Draw();
    }
}

void Modify(benchmark::State& state) {
    Window& window = Big();
    const std::vector<int> rows = EveryHundredth();
    PropertyTexts texts{"AsIs", "AsIs", "changed", "AsIs", "AsIs", false};
    for (auto _ : state) {
        window.dlg->Engine().ModifyRows(rows, texts);
        window.Draw();
    }
}
} // namespace

BENCHMARK(TickAndResult)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Refresh)->Unit(benchmark::kMicrosecond);
BENCHMARK(Delete)->Unit(benchmark::kMicrosecond);
BENCHMARK(Modify)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    HttpGlobalInit();
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter({{"result-10k/result-100", {"TickAndResult/10000", "TickAndResult/100"}},
                            {"delete-1k-of-100k/refresh-100k", {"Delete", "Refresh"}},
                            {"modify-1k-of-100k/refresh-100k", {"Modify", "Refresh"}}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    g_big.reset();
    return 0;
}
