// Loading and saving a settings file of 100,000 targets, against reading and writing the
// same bytes raw: the raw read into fresh memory, the raw write flushed to disk like a save.
#include "RatioReporter.h"

#include "platform/AtomicFile.h"
#include "targets/SettingsFile.h"

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {
constexpr int TARGETS = 100000;

struct Files {
    Files() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quorvil-bench-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        path = folder + "/Settings.txt";
        data.windowWidth = 760;
        data.windowHeight = 420;
        data.columnWidths = {60, 120, 60, 150, 150, 160};
        for (int i = 0; i < TARGETS; ++i) {
            TargetInfo& t = data.targets.emplace_back();
            t.m_address = "host" + std::to_string(i) + ".example.test";
            t.m_port = std::to_string(1024 + i % 60000);
            t.m_interval = static_cast<std::uint32_t>(1 + i % 1440);
            t.m_note = "service number " + std::to_string(i);
            t.m_mailCounter = i % 4 - 1;
        }
        bytes = FormatSettings(data);
        WriteFileAtomically(path, bytes);
    }
    ~Files() { std::filesystem::remove_all(folder); }

    std::string folder;
    std::string path;
    SettingsData data;
    std::string bytes;
};

Files& Fixture() {
    static Files files;
    return files;
}

// Into fresh memory each time, as a program that loads the file at start has to.
void RawRead(benchmark::State& state) {
    for (auto _ : state) {
        std::string bytes;
        ReadWholeFile(Fixture().path, bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
}

void Load(benchmark::State& state) {
    for (auto _ : state) {
        SettingsData data;
        data.columnWidths.assign(6, 0);
        LoadSettingsFile(Fixture().path, data, 1700000000);
        benchmark::DoNotOptimize(data.targets.size());
    }
}

// Only building the same records, no file and no parsing: what any load of them costs.
void BuildRecords(benchmark::State& state) {
    for (auto _ : state) {
        TargetList targets;
        for (const auto& t : Fixture().data.targets) {
            targets.push_back(t);
        }
        benchmark::DoNotOptimize(targets.size());
    }
}

void RawWrite(benchmark::State& state) {
    const std::string raw = Fixture().folder + "/raw.txt";
    for (auto _ : state) {
        const int fd = ::open(raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        benchmark::DoNotOptimize(::write(fd, Fixture().bytes.data(), Fixture().bytes.size()));
        ::fsync(fd);
        ::close(fd);
    }
}

void Save(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            SaveSettingsFile(Fixture().path, Fixture().data, Fixture().data.targets));
    }
}
} // namespace

BENCHMARK(RawRead)->Unit(benchmark::kMillisecond);
BENCHMARK(Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BuildRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(RawWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(Save)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter({{"load/raw-read", {"Load", "RawRead"}},
                            {"load/build-records", {"Load", "BuildRecords"}},
                            {"save/raw-write", {"Save", "RawWrite"}}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
