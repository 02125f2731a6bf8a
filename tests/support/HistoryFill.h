#pragma once

// Made-up history for tests and benchmarks, written the way the program writes it: runs of the
// program (each a store of its own, so that the time between runs is unknown), results once per
// interval, and the upkeep that summarises the hours and prunes what is old.

#include "history/HistoryStore.h"

#include <algorithm>
#include <ctime>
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
        auto store = std::make_unique<HistoryStore>(
            folder, [&now] { return now; }, [](const std::string&) {});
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

// Five weeks up to now (on the hour) of 127.0.0.1:8080, checked every minute, answered in 10 to
// 19 ms by turns, refused for 30 minutes the day before (from 19:00 when now is 09:00); the
// program did not run for one day 20 days ago.
inline void FillPreparedMonth(const std::string& folder, TimeMs now) {
    FilledTarget web{"127.0.0.1", "8080", 1, nullptr};
    web.result = [now](TimeMs t) {
        const TimeMs minute = (t - (now - MS_PER_DAY)) / MS_PER_MINUTE;
        if (minute >= 600 && minute < 630) {
            return FailedWith(HttpOutcome::REFUSED, 7, 1);
        }
        return AnsweredIn(10 + static_cast<int>((t / MS_PER_MINUTE) % 10));
    };
    FillHistory(folder, {web},
                {{now - 35 * MS_PER_DAY, now - 20 * MS_PER_DAY}, {now - 19 * MS_PER_DAY, now}});
}

// A laptop's year up to now: the program ran on weekdays from 08:00 to 18:00 local time only.
// 127.0.0.1:8080, checked every minute, answered in 60 to 140 ms, slower in the afternoons, and
// one answer in fifty took 0.8 to 4 s; on the 10th of each month it refused for 40 minutes from
// 10:00, and an outage in the last days was acknowledged with a note.
inline void FillWorkingYear(const std::string& folder, TimeMs now) {
    const auto localTime = [](TimeMs t) {
        const std::time_t seconds = static_cast<std::time_t>(t / MS_PER_SECOND);
        std::tm local{};
        localtime_r(&seconds, &local);
        return local;
    };
    FilledTarget web{"127.0.0.1", "8080", 1, nullptr};
    web.result = [localTime](TimeMs t) {
        const std::tm local = localTime(t);
        if (local.tm_mday == 10 && local.tm_hour == 10 && local.tm_min < 40) {
            return FailedWith(HttpOutcome::REFUSED, 7, 1);
        }
        const auto minute = static_cast<std::uint64_t>(t / MS_PER_MINUTE);
        const std::uint64_t mixed = minute * 2654435761u % 1000;
        if (mixed < 20) {
            return AnsweredIn(800 + static_cast<int>(mixed * 160));
        }
        return AnsweredIn(60 + (local.tm_hour >= 13 ? 30 : 0) + static_cast<int>(mixed % 50));
    };
    std::vector<ProgramRun> runs;
    for (TimeMs day = now - 365 * MS_PER_DAY; day < now + MS_PER_DAY; day += MS_PER_DAY) {
        std::tm local = localTime(day);
        if (local.tm_wday == 0 || local.tm_wday == 6) {
            continue;
        }
        local.tm_hour = 8;
        local.tm_min = 0;
        local.tm_sec = 0;
        local.tm_isdst = -1;
        const TimeMs start = static_cast<TimeMs>(std::mktime(&local)) * MS_PER_SECOND;
        if (start + 10 * MS_PER_HOUR <= now - 365 * MS_PER_DAY || start >= now) {
            continue;
        }
        runs.push_back({start, std::min(now, start + 10 * MS_PER_HOUR)});
    }
    FillHistory(folder, {web}, runs);
    HistoryStore store(
        folder, [now] { return now; }, [](const std::string&) {});
    const auto outage = store.LastOutage("127.0.0.1", "8080");
    if (outage) {
        store.AddNote("127.0.0.1", "8080",
                      {outage->startMs + 5 * MS_PER_MINUTE,
                       "acknowledged: the database restarts after its nightly backup ran late"});
    }
}
