/*
 * Turns check results and program sessions into up, down and unknown spans, and keeps response
 * times as a compact histogram. ComputeSpans walks the results once, cuts each one's cover short
 * where needed and passes the pieces to Append, which merges them for Measure to sum. A histogram
 * leaves through Encode and returns through the constructor, but its fastest and slowest times
 * must travel beside the text.
 */
#include "history/Spans.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {
constexpr TimeMs COVER_SLACK_MS = MS_PER_MINUTE;
// Encoded texts hold bucket numbers only, so a changed ratio would give stored ones other times.
constexpr double BUCKET_RATIO = 1.25;

// How long the program is known to have run after t: to the alive time of the session that
// held t, or not at all when none did.
TimeMs AliveAfter(const std::vector<Session>& sessions, TimeMs t) {
    // With no session around t this stays t, which leaves the result no cover, and ComputeSpans
    // skips it.
    TimeMs alive = t;
    for (const Session& s : sessions) {
        if (s.startMs <= t && t <= s.aliveMs) {
            alive = std::max(alive, s.aliveMs);
        }
    }
    return alive;
}

// Empty and reversed pieces are dropped here, so ComputeSpans can pass a gap without checking that
// there is one.
void Append(std::vector<Span>& spans, TimeMs start, TimeMs end, SpanState state) {
    if (end <= start) {
        return;
    }
    if (!spans.empty() && spans.back().state == state && spans.back().endMs == start) {
        spans.back().endMs = end;
        return;
    }
    spans.push_back({start, end, state});
}
} // namespace

TimeMs CoverageMs(std::uint32_t intervalMinutes) {
    // Multiplying before halving keeps the half: 5 minutes give 7.5 plus 1, so 8.5 minutes.
    return TimeMs(intervalMinutes) * MS_PER_MINUTE * 3 / 2 + COVER_SLACK_MS;
}

std::vector<Span> ComputeSpans(const std::vector<CheckRecord>& results,
                               const std::vector<Session>& sessions, TimeMs fromMs, TimeMs toMs) {
    std::vector<Span> spans;
    // The window is filled up to cursor; what lies between it and the next cover becomes unknown.
    TimeMs cursor = fromMs;
    for (std::size_t i = 0; i < results.size() && cursor < toMs; ++i) {
        const CheckRecord& r = results[i];
        TimeMs end = std::min(
            {r.startMs + CoverageMs(r.intervalMinutes), AliveAfter(sessions, r.startMs), toMs});
        // A newer result ends the older one's cover. Of two with the same start, only the later
        // counts.
        if (i + 1 < results.size()) {
            end = std::min(end, results[i + 1].startMs);
        }
        const TimeMs start = std::max(r.startMs, fromMs);
        if (end <= start) {
            continue;
        }
        Append(spans, cursor, start, SpanState::UNKNOWN);
        Append(spans, start, end,
               r.Unknown()    ? SpanState::UNKNOWN
               : r.Answered() ? SpanState::UP
                              : SpanState::DOWN);
        cursor = std::max(cursor, end);
    }
    Append(spans, cursor, toMs, SpanState::UNKNOWN);
    return spans;
}

Availability Measure(const std::vector<Span>& spans) {
    Availability a;
    for (const Span& s : spans) {
        if (s.state == SpanState::UP) {
            a.upMs += s.endMs - s.startMs;
        } else if (s.state == SpanState::DOWN) {
            a.downMs += s.endMs - s.startMs;
        }
    }
    return a;
}

TimeMs UnobservedMs(const std::vector<Session>& sessions, TimeMs fromMs, TimeMs toMs) {
    TimeMs unobserved = 0;
    TimeMs cursor = fromMs;
    for (const Session& s : sessions) {
        if (s.startMs > cursor) {
            unobserved += std::min(s.startMs, toMs) - cursor;
        }
        // A session nested in an earlier one must not pull the cursor back. For 0 to 100 with
        // sessions 10 to 40 and 60 to 90, the gaps are 10, 20 and 10, together 40.
        cursor = std::max(cursor, s.aliveMs);
        if (cursor >= toMs) {
            return unobserved;
        }
    }
    return std::max<TimeMs>(0, unobserved + std::max<TimeMs>(0, toMs - cursor));
}

ResponseHistogram::ResponseHistogram(const std::string& encoded, int fastestMs, int slowestMs) {
    // "bucket:count bucket:count ..."
    const char* p = encoded.data();
    const char* const end = p + encoded.size();
    while (p < end) {
        int bucket = 0;
        int count = 0;
        auto [afterBucket, e1] = std::from_chars(p, end, bucket);
        // A malformed pair ends the reading; the pairs before it stay counted.
        if (e1 != std::errc() || afterBucket == end || *afterBucket != ':') {
            break;
        }
        auto [afterCount, e2] = std::from_chars(afterBucket + 1, end, count);
        if (e2 != std::errc()) {
            break;
        }
        if (count > 0) {
            AddToBucket(bucket, count);
        }
        p = afterCount;
        while (p < end && *p == ' ') {
            ++p;
        }
    }
    if (m_total > 0) {
        // Without usable bounds the range becomes 0 to INT_MAX, which narrows no bucket. An empty
        // histogram keeps its reversed defaults, so merging it changes no bounds.
        const bool known = fastestMs > 0 && slowestMs >= fastestMs;
        m_fastestMs = known ? fastestMs : 0;
        m_slowestMs = known ? slowestMs : INT_MAX;
    }
}

int ResponseHistogram::BucketOf(int ms) {
    if (ms <= 1) {
        return 0;
    }
    // 100 ms gives 20.6, rounded up to bucket 21, which holds about 86.7 to 108.4 ms.
    return static_cast<int>(std::ceil(std::log(double(ms)) / std::log(BUCKET_RATIO)));
}

void ResponseHistogram::Add(int ms, int count) {
    AddToBucket(BucketOf(ms), count);
    if (count > 0) {
        m_fastestMs = std::min(m_fastestMs, ms);
        m_slowestMs = std::max(m_slowestMs, ms);
    }
}

void ResponseHistogram::AddToBucket(int bucket, int count) {
    // Numbers out of range land in the first or last bucket, so the counts still add up to
    // m_total.
    m_counts[static_cast<std::size_t>(std::clamp(bucket, 0, BUCKETS - 1))] += count;
    m_total += count;
}

void ResponseHistogram::Merge(const ResponseHistogram& other) {
    for (int b = 0; b < BUCKETS; ++b) {
        m_counts[static_cast<std::size_t>(b)] += other.m_counts[static_cast<std::size_t>(b)];
    }
    m_total += other.m_total;
    m_fastestMs = std::min(m_fastestMs, other.m_fastestMs);
    m_slowestMs = std::max(m_slowestMs, other.m_slowestMs);
}

std::string ResponseHistogram::Encode() const {
    std::string text;
    for (int b = 0; b < BUCKETS; ++b) {
        if (const int count = m_counts[static_cast<std::size_t>(b)]; count > 0) {
            if (!text.empty()) {
                text += ' ';
            }
            text += std::to_string(b);
            text += ':';
            text += std::to_string(count);
        }
    }
    return text;
}

int ResponseHistogram::PercentileMs(double share) const {
    if (m_total == 0) {
        return 0;
    }
    const double wanted = std::clamp(share, 0.0, 1.0) * m_total;
    int seen = 0;
    for (int b = 0; b < BUCKETS; ++b) {
        const int count = m_counts[static_cast<std::size_t>(b)];
        if (count == 0 || seen + count < wanted) {
            seen += count;
            continue;
        }
        // Bucket b holds (ratio^(b-1), ratio^b], and no answer lies beyond the known bounds.
        double low = b == 0 ? 0.0 : std::pow(BUCKET_RATIO, b - 1);
        double high = b == 0 ? 1.0 : std::pow(BUCKET_RATIO, b);
        // Bounds that miss the bucket are ignored, since clipping to them would put low above
        // high.
        if (m_fastestMs <= high && m_slowestMs >= low) {
            low = std::max(low, double(m_fastestMs));
            high = std::min(high, double(m_slowestMs));
        }
        const double within = std::clamp((wanted - seen) / count, 0.0, 1.0);
        // A range from 0 has no log scale and is split linearly. Ten answers in bucket 21 with
        // unknown bounds and share 0.5 give within 0.5, so 86.7 * 1.25^0.5, about 97 ms.
        const double ms = low <= 0 ? high * within : low * std::pow(high / low, within);
        // At least 1, because 0 stands for an empty histogram.
        return std::max(1, static_cast<int>(std::lround(ms)));
    }
    return 0; // not reached: the last bucket holds the whole count
}
