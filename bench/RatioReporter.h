#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Console output as usual, plus "ratio <name> <value>" lines comparing benchmarks of the same
// run, since absolute times mean little on a shared machine.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    using Ratio =
        std::pair<std::string, std::pair<std::string, std::string>>; // name, (measured, baseline)

    // Without colours, so every ratio line starts its own line for readers that grep it.
    explicit RatioReporter(std::vector<Ratio> ratios)
        : ConsoleReporter(OO_None), m_ratios(std::move(ratios)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                // The function and its arguments, without settings such as min_time.
                std::string name = run.run_name.function_name;
                if (!run.run_name.args.empty()) {
                    name += "/" + run.run_name.args;
                }
                m_seconds[name] = run.GetAdjustedRealTime();
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [name, pair] : m_ratios) {
            const auto measured = m_seconds.find(pair.first);
            const auto baseline = m_seconds.find(pair.second);
            if (measured != m_seconds.end() && baseline != m_seconds.end() &&
                baseline->second > 0) {
                std::printf("ratio %s %.2f\n", name.c_str(), measured->second / baseline->second);
            }
        }
        std::fflush(stdout);
    }

private:
    std::vector<Ratio> m_ratios;
    std::map<std::string, double> m_seconds;
};
