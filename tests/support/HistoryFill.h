#pragma once

// Made-up history for tests and benchmarks, written the way the program writes it: runs of the
// program (each a store of its own, so that the time between runs is unknown), results once per
// interval, and the upkeep that summarises the hours and prunes what is old.

#include "history/HistoryStore.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct FilledTarget {
    std::string address;
    std::string port;
    std::uint32_t intervalMinutes = 1;
    // The result of the check that begins at t (its start is set by the filler).
    std::function<CheckRecord(TimeMs t)> result;
};

inline CheckRecord AnsweredIn(int ms, int status = 200) {
    CheckRecord r;
    r.durationMs = ms;
    r.outcome = HttpOutcome::ANSWERED;
    r.httpStatus = status;
    return r;
}

inline CheckRecord FailedWith(HttpOutcome outcome, int curlCode, int ms) {
    CheckRecord r;
    r.durationMs = ms;
    r.outcome = outcome;
    r.curlCode = curlCode;
    return r;
}

struct ProgramRun {
    TimeMs startMs;
    TimeMs endMs;
};

// Fills folder's History.sqlite; returns the time the last run ended. Upkeep runs at the end
// of each run, in steps as large as it takes.
inline TimeMs FillHistory(const std::string& folder, const std::vector<FilledTarget>& targets,
                          const std::vector<ProgramRun>& runs) {
    TimeMs now = 0;
    for (const ProgramRun& run : runs) {
        now = run.startMs;
        auto store = std::make_unique<HistoryStore>(folder, [&now] { return now; },
                                                    [](const std::string&) {});
        TimeMs nextFlush = now + MS_PER_HOUR;
        std::vector<TimeMs> due(targets.size(), run.startMs);
        for (TimeMs t = run.startMs; t < run.endMs; t += MS_PER_MINUTE) {
            now = t;
            for (std::size_t i = 0; i < targets.size(); ++i) {
                if (due[i] > t) {
                    continue;
                }
                CheckRecord r = targets[i].result(t);
                r.startMs = t;
                r.intervalMinutes = targets[i].intervalMinutes;
                store->Record(targets[i].address, targets[i].port, r);
                due[i] = t + TimeMs(targets[i].intervalMinutes) * MS_PER_MINUTE;
            }
            if (t >= nextFlush) {
                store->Flush();
                nextFlush = t + MS_PER_HOUR;
            }
        }
        now = run.endMs;
        store->Flush();
        for (int i = 0; i < 4 * int(targets.size()) + 4; ++i) {
            store->Maintain(HistoryStore::Budget{24 * 400, 400 * MS_PER_DAY});
        }
    }
    return now;
}
