/*
 * Words the history's records, durations and availability figures as short English phrases.
 * DescribeCheck handles a check that brought back an HTTP status itself and leaves the others to
 * DescribeReason, which needs just an outcome and a curl code and so can word an outage too.
 * DescribeOutageLength builds on DescribeDuration in the same way. Nothing is kept between calls.
 */
#include "history/HistoryText.h"

#include <algorithm>
#include <curl/curl.h>

#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace {
// Rounds to the nearest second: 2500 ms gives "3 s", 499 ms gives "0 s".
std::string Seconds(long ms) {
    return std::to_string((ms + 500) / 1000) + " s";
}

// Texts put together by appending (GCC's -O3 warns wrongly about text + temporary string).
std::string Join(std::initializer_list<std::string_view> parts) {
    // The views may point into temporaries of the caller's expression, which live until the call
    // returns; the text returned owns its own copy.
    std::string text;
    for (const auto part : parts) {
        text.append(part);
    }
    return text;
}
} // namespace

std::string DescribeReason(HttpOutcome reason, int curlCode) {
    // Without a default label, a compiler that warns about unhandled enumerators points here when
    // an outcome is added; until it has a case, it is worded as "other".
    switch (reason) {
    case HttpOutcome::ANSWERED:
        return "answered";
    case HttpOutcome::REFUSED:
        return "refused";
    case HttpOutcome::NO_ROUTE:
        return "no route to the host";
    case HttpOutcome::CONNECT_TIMEOUT:
        return Join({"no connection within ", Seconds(HttpConnectTimeoutMs())});
    case HttpOutcome::NO_ANSWER:
        return Join({"no answer within ", Seconds(HttpTotalTimeoutMs())});
    case HttpOutcome::NAME_NOT_FOUND:
        return "name not found";
    case HttpOutcome::NAME_TIMEOUT:
        return Join({"no answer from the name server in ", Seconds(HttpConnectTimeoutMs())});
    case HttpOutcome::CLOSED:
        return "closed without an answer";
    case HttpOutcome::NOT_HTTP:
        return "not HTTP";
    case HttpOutcome::NOT_CHECKED:
        return "not checked: held back";
    case HttpOutcome::NOT_CHECKED_PORTAL:
        return "not checked: behind a login page";
    case HttpOutcome::UNEXPECTED_STATUS:
        return "answered with a status not expected";
    case HttpOutcome::CERTIFICATE:
        return "certificate refused";
    case HttpOutcome::OTHER:
        break;
    }
    return Join({"other: ", curl_easy_strerror(static_cast<CURLcode>(curlCode))});
}

std::string DescribeCheck(const CheckRecord& record) {
    // Taken before DescribeReason, which is not given the status number and could not name it.
    if (record.outcome == HttpOutcome::UNEXPECTED_STATUS) {
        return Join(
            {"answered HTTP ", std::to_string(record.httpStatus), ", not an expected status"});
    }
    if (record.Answered()) {
        return Join({"answered HTTP ", std::to_string(record.httpStatus), " in ",
                     std::to_string(record.durationMs), " ms"});
    }
    return DescribeReason(record.outcome, record.curlCode);
}

std::string DescribeDuration(TimeMs ms) {
    ms = std::max<TimeMs>(ms, 0); // a clock stepped back makes no time negative
    if (ms < MS_PER_SECOND) {
        return std::to_string(ms) + " ms";
    }
    // Whole seconds, cut off and not rounded: 59999 ms gives "59 s".
    const TimeMs s = ms / MS_PER_SECOND;
    auto two = [](TimeMs big, const char* bigUnit, TimeMs small, const char* smallUnit) {
        std::string text = Join({std::to_string(big), " ", bigUnit});
        // A smaller unit of zero is left out: 7200 s reads "2 h".
        if (small > 0) {
            text += Join({" ", std::to_string(small), " ", smallUnit});
        }
        return text;
    };
    if (s < 60) {
        return std::to_string(s) + " s";
    }
    if (s < 3600) {
        return two(s / 60, "min", s % 60, "s");
    }
    if (s < 86400) {
        // Evaluated left to right: 7503 s is 2 h with 303 s over, hence 5 min; the last 3 s are
        // dropped.
        return two(s / 3600, "h", s % 3600 / 60, "min");
    }
    return two(s / 86400, "d", s % 86400 / 3600, "h");
}

std::string DescribeOutageLength(TimeMs lengthMs, TimeMs unobservedMs) {
    std::string text = DescribeDuration(lengthMs);
    if (unobservedMs >= MS_PER_MINUTE) {
        text.append(", ").append(DescribeDuration(unobservedMs)).append(" of it not observed");
    }
    return text;
}

std::string DescribeUptime(const Availability& availability) {
    if (!availability.Known()) {
        return "unknown";
    }
    // Rounding can hide a short outage: one minute down in 35 observed days is 99.998, shown as
    // "100.00 %".
    char text[32];
    std::snprintf(text, sizeof text, "%.2f %%", availability.Percent());
    return text;
}

std::string HistoryTrouble(bool busy, const std::string& why) {
    return Join({busy ? "History busy: " : "History unavailable: ", why});
}
