#pragma once

// What the history keeps of each check, and what it makes of it.

#include "platform/VxHttp.h"

#include <cstdint>
#include <optional>
#include <string>

// Milliseconds since 1970-01-01 UTC.
using TimeMs = std::int64_t;

inline constexpr TimeMs MS_PER_SECOND = 1000;
inline constexpr TimeMs MS_PER_MINUTE = 60 * MS_PER_SECOND;
inline constexpr TimeMs MS_PER_HOUR = 60 * MS_PER_MINUTE;
inline constexpr TimeMs MS_PER_DAY = 24 * MS_PER_HOUR;

// The hour a time falls in: its start.
inline TimeMs HourOf(TimeMs t) {
    return t - ((t % MS_PER_HOUR) + MS_PER_HOUR) % MS_PER_HOUR;
}

// Targets are known by address and port, the key the result rules use: one text of both.
inline std::string TargetKey(const std::string& address, const std::string& port) {
    std::string key = address;
    key += '\0';
    key += port;
    return key;
}

// One check's result.
struct CheckRecord {
    TimeMs startMs = 0;
    std::int32_t durationMs = 0;
    HttpOutcome outcome = HttpOutcome::OTHER;
    int httpStatus = 0; // when a status came back
    int curlCode = 0;   // when failed
    std::uint32_t intervalMinutes = 0;

    bool Answered() const { return outcome == HttpOutcome::ANSWERED; }
    // An HTTP status came back, also one that was not expected.
    bool HasStatus() const { return Answered() || outcome == HttpOutcome::UNEXPECTED_STATUS; }
    // Held back while this computer was offline: tells nothing about the target.
    bool Unknown() const {
        return outcome == HttpOutcome::NOT_CHECKED || outcome == HttpOutcome::NOT_CHECKED_PORTAL;
    }
    bool Failed() const { return !Answered() && !Unknown(); }
    bool operator==(const CheckRecord&) const = default;
};

// A span of time and what was known of the target during it.
enum class SpanState { UP, DOWN, UNKNOWN };
struct Span {
    TimeMs startMs = 0;
    TimeMs endMs = 0;
    SpanState state = SpanState::UNKNOWN;
    bool operator==(const Span&) const = default;
};

// While the program ran: from its start to the last moment it was known to be running.
struct Session {
    TimeMs startMs = 0;
    TimeMs aliveMs = 0;
};

// Observed time only: what was neither up nor down does not count.
struct Availability {
    TimeMs upMs = 0;
    TimeMs downMs = 0;
    bool Known() const { return upMs + downMs > 0; }
    double Percent() const { return Known() ? 100.0 * upMs / double(upMs + downMs) : 0.0; }
    Availability& operator+=(const Availability& other) {
        upMs += other.upMs;
        downMs += other.downMs;
        return *this;
    }
};

// A run of failed checks, up to the next answer (none yet: ongoing).
struct Outage {
    TimeMs startMs = 0;
    std::optional<TimeMs> endMs;
    HttpOutcome reason = HttpOutcome::OTHER;
    int curlCode = 0;
    // Of its length, the time the program was not running: nobody saw it down then.
    TimeMs unobservedMs = 0;
    bool operator==(const Outage&) const = default;
};

// What the operator said about a target, when: "acknowledged: on it", "snoozed until 15:00".
struct JournalNote {
    TimeMs atMs = 0;
    std::string text;
    bool operator==(const JournalNote&) const = default;
};

// One hour of one target, as kept once the hour is over.
struct HourSummary {
    TimeMs hourMs = 0;
    int checks = 0;
    int failures = 0;
    int fastestMs = 0; // of the answered checks; 0 when none answered
    int slowestMs = 0;
    std::int64_t answeredTotalMs = 0;
    TimeMs upMs = 0;
    TimeMs downMs = 0;
    std::string histogram; // response times, see ResponseHistogram
    int Answered() const { return checks - failures; }
    int MeanMs() const { return Answered() > 0 ? int(answeredTotalMs / Answered()) : 0; }
};
