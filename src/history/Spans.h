#pragma once

#include "history/HistoryTypes.h"

#include <array>
#include <climits>
#include <vector>

// A result tells how the target was from its check until the next one, if that came in time:
// within its interval and a half plus a minute, and while the program was running. What no
// result covers is unknown: never counted as up, nor as down.
TimeMs CoverageMs(std::uint32_t intervalMinutes);

// The spans of [fromMs, toMs) from the results (in start order; the last one before fromMs
// included, so that its cover counts) and the sessions of the program (in start order; a
// session still running has its alive time at now). Neighbouring spans of one state are merged.
std::vector<Span> ComputeSpans(const std::vector<CheckRecord>& results,
                               const std::vector<Session>& sessions, TimeMs fromMs, TimeMs toMs);

Availability Measure(const std::vector<Span>& spans);

// The time of [fromMs, toMs) that no session (in start order) held.
TimeMs UnobservedMs(const std::vector<Session>& sessions, TimeMs fromMs, TimeMs toMs);

// Response times in buckets a quarter apart on a log scale, as a small text (bucket:count
// pairs); merged across hours, they give a percentile to within about 12 %.
class ResponseHistogram {
public:
    ResponseHistogram() = default;
    // fastestMs and slowestMs: its fastest and slowest answer, where they are known (an hour's
    // summary keeps them); they hold the percentiles of the outer buckets within them.
    explicit ResponseHistogram(const std::string& encoded, int fastestMs = 0, int slowestMs = 0);
    void Add(int ms, int count = 1);
    void Merge(const ResponseHistogram& other);
    std::string Encode() const;
    int Count() const { return m_total; }
    // The response time under which this share (0..1) of the answers lie, 0 when empty. Within
    // its bucket the answers are taken as spread evenly on the log scale, so that a percentile
    // moves smoothly with them instead of in the buckets' steps.
    int PercentileMs(double share) const;

    static int BucketOf(int ms);

private:
    void AddToBucket(int bucket, int count);

    static constexpr int BUCKETS = 80; // up to 1.25^80 ms, far past any time-out
    std::array<int, BUCKETS> m_counts{};
    int m_total = 0;
    // The answers' range as far as it is known: an empty histogram holds none, one read
    // without its bounds could hold any.
    int m_fastestMs = INT_MAX;
    int m_slowestMs = 0;
};
