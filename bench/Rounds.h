#pragma once

// Measurements that Google Benchmark cannot drive (a window's own event loop), taken in rounds
// of two kinds by turns: their medians, and the ratio printed as the other benchmarks print it.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs the rounds, prints "ratio NAME VALUE" (measured over baseline) and returns the program's
// exit status: 1 when a round gave no figure (a negative one).
inline int PrintRoundsRatio(const char* program, const char* name, int rounds,
                            const std::function<double()>& measured,
                            const std::function<double()>& baseline) {
    std::vector<double> measures;
    std::vector<double> baselines;
    for (int i = 0; i < rounds; ++i) {
        baselines.push_back(baseline());
        measures.push_back(measured());
    }
    if (*std::min_element(measures.begin(), measures.end()) < 0 ||
        *std::min_element(baselines.begin(), baselines.end()) < 0) {
        std::fprintf(stderr, "%s: a round gave no figure\n", program);
        return 1;
    }
    std::printf("%s: %.6f s against %.6f s (medians of %d)\n", name, Median(measures),
                Median(baselines), rounds);
    std::printf("ratio %s %.3f\n", name, Median(measures) / Median(baselines));
    return 0;
}
