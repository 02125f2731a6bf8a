// Rebuilding the target list's rows with 100 and with 100,000 targets (a few rows selected),
// drawing included; and drawing the last screenful against the first.
#include "RatioReporter.h"

#include "listview/TargetListCtrl.h"

#include <QApplication>

#include <cstdlib>
#include <memory>

namespace {
// Gives every row its own text and time, with the status cycling through 0, 1 and 2: row 5 is
// host5.example.test, due at 1700000005, status 2.
TargetList MakeTargets(int count) {
    TargetList targets;
    targets.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        TargetInfo& t = targets.emplace_back();
        t.m_address = "host" + std::to_string(i) + ".example.test";
        t.m_note = "service " + std::to_string(i);
        t.m_nextUpdate = 1700000000 + i;
        t.m_status = i % 3;
    }
    return targets;
}

// A filled list, already on screen before timing starts. Rows up to 42 get selected, so the count
// should be at least 43; the smallest used is 100.
struct Shown {
    explicit Shown(int count) : targets(MakeTargets(count)) {
        list.SetupColumns();
        list.resize(800, 600);
        list.show();
        list.Refresh(targets);
        for (int row : {1, 5, 42}) {
            list.SelectAndFocus(row);
        }
        // Handles the events that showing and filling the list queued, so they don't fall into the
        // first timed pass.
        QCoreApplication::processEvents();
    }
    TargetList targets;
    TargetListCtrl list;
};

void Refresh(benchmark::State& state) {
    Shown shown(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        shown.list.Refresh(shown.targets);
        // repaint draws at once, where update would only queue the drawing and leave it out of the
        // time.
        shown.list.viewport()->repaint();
    }
}

void Scroll(benchmark::State& state) {
    Shown shown(100000);
    for (auto _ : state) {
        if (state.range(0) == 0) {
            shown.list.scrollToTop();
        } else {
            shown.list.scrollToBottom();
        }
        // The only drawing asked for directly in a pass. The two scrolls after it are the same for
        // both arguments and leave the list at the bottom for the next pass.
        shown.list.viewport()->repaint();
        shown.list.scrollToTop();
        shown.list.scrollToBottom();
    }
}
} // namespace

BENCHMARK(Refresh)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Scroll)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    // Must come before QApplication, which reads it; the final 0 keeps a platform already set by
    // the caller.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    // These names must match the function and argument as registered, such as Scroll/1 for the
    // bottom; the reporter prints no ratio for a name it has no time for.
    RatioReporter reporter({{"refresh-100k/refresh-100", {"Refresh/100000", "Refresh/100"}},
                            {"scroll-end/scroll-top", {"Scroll/1", "Scroll/0"}}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
