/*
 * Turns the raw result of an HTTP check into a verdict and the words for it. JudgeStatus has to
 * run first: it rewrites an answer with an unexpected status into a failure, and FailureReason and
 * WarningOf read the outcome it leaves. FailureReason words failures, while WarningOf speaks only
 * of results still marked as answered. Nothing is kept between calls.
 */
#include "monitor/CheckVerdict.h"

#include "targets/TimeText.h"

#include <cctype>
#include <cstdio>

namespace {
constexpr std::int64_t DAY = 24 * 3600;

// Keeps what stands before the first space: "12/16/2026 14:02'00" becomes "12/16/2026". Without a
// space the whole text stays.
std::string DateOf(int dateFormat, std::int64_t seconds) {
    const std::string text = FormatTime(dateFormat, seconds);
    return text.substr(0, text.find(' '));
}

// The certificate's common name ("CN=name" or "CN = name"), or its whole subject.
std::string NameOf(const std::string& subject) {
    // A "CN" is only a candidate: the search moves on when no equals sign follows it or a letter
    // stands right before it, so a longer word ending in CN is not taken for the name.
    for (std::size_t at = subject.find("CN"); at != std::string::npos;
         at = subject.find("CN", at + 2)) {
        std::size_t i = at + 2;
        while (i < subject.size() && subject[i] == ' ') {
            ++i;
        }
        if (i < subject.size() && subject[i] == '=' &&
            (at == 0 || !std::isalpha(static_cast<unsigned char>(subject[at - 1])))) {
            ++i;
            while (i < subject.size() && subject[i] == ' ') {
                ++i;
            }
            // The name ends at the next comma or slash, as in "CN=a, O=b" or "/CN=a/O=b"; with
            // neither it runs to the end.
            return subject.substr(i, subject.find_first_of(",/", i) - i);
        }
    }
    return subject;
}
} // namespace

// Milliseconds as people read them: "450 ms" under a second, else "2.4 s" or "2 s".
std::string DurationWords(std::int64_t ms, bool seconds) {
    if (!seconds) {
        return std::to_string(ms) + " ms";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ms) / 1000.0);
    std::string s = text;
    // 2000 ms prints as "2.0" and becomes "2"; so does 1960 ms, which rounds to it.
    if (s.ends_with(".0")) {
        s.resize(s.size() - 2);
    }
    return s + " s";
}

void JudgeStatus(HttpResult& result, const CheckExpectations& expectations) {
    // A request that already failed keeps its own outcome and code.
    if (result.outcome == HttpOutcome::ANSWERED &&
        !StatusExpected(expectations.statuses, result.httpStatus)) {
        result.outcome = HttpOutcome::UNEXPECTED_STATUS;
        result.code = 22; // libcurl's "HTTP returned error": a failure, as the check's number
    }
}

std::string FailureReason(const HttpResult& result, const CheckExpectations& expectations,
                          int dateFormat) {
    // The CA file named for it has gone: its own words, not the library's.
    constexpr int CURL_CA_FILE_BAD = 77; // CURLE_SSL_CACERT_BADFILE
    if (result.code == CURL_CA_FILE_BAD && !expectations.authorities.empty()) {
        return "CA file " + expectations.authorities + " cannot be read";
    }
    if (result.outcome == HttpOutcome::UNEXPECTED_STATUS) {
        return "HTTP " + std::to_string(result.httpStatus) + ", expected " +
               StatusesText(expectations.statuses);
    }
    const auto& facts = result.certificate;
    switch (result.certificateProblem) {
    case CertificateProblem::EXPIRED:
        return "certificate expired on " + DateOf(dateFormat, facts ? facts->notAfter : 0);
    case CertificateProblem::NOT_YET_VALID:
        return "certificate not valid before " + DateOf(dateFormat, facts ? facts->notBefore : 0);
    case CertificateProblem::OTHER_NAME:
        return facts && !facts->subject.empty()
                   ? "certificate is for another name (" + NameOf(facts->subject) + ")"
                   : "certificate is for another name";
    case CertificateProblem::NOT_TRUSTED: {
        std::string words = result.detail;
        if (const auto colon = words.find(": "); words.starts_with("SSL certificate problem")) {
            words = words.substr(colon + 2);
        }
        return "certificate not trusted: " + words;
    }
    case CertificateProblem::NOT_PINNED:
        return "certificate does not match the pinned fingerprint";
    case CertificateProblem::NONE:
        break;
    }
    // Empty when neither the status nor the certificate explains the result, so callers must allow
    // for a missing reason.
    return {};
}

std::optional<CheckWarning> WarningOf(const HttpResult& result,
                                      const CheckExpectations& expectations, std::int64_t nowSec) {
    if (result.outcome != HttpOutcome::ANSWERED) {
        return std::nullopt;
    }
    CheckWarning warning;
    // With expected statuses set, JudgeStatus has already ruled on the answer, so a 503 that
    // passed was asked for and needs no warning.
    if (expectations.statuses.empty() && result.httpStatus >= 500 && result.httpStatus <= 599) {
        warning.serverError = true;
        warning.text = "answered HTTP " + std::to_string(result.httpStatus) + ", a server error";
    }
    // The order of the blocks below is the order of the parts in the text, as in "expires in 9
    // days; slow: 2.4 s, limit 1 s".
    const auto add = [&warning](const std::string& more) {
        warning.text += (warning.text.empty() ? "" : "; ") + more;
    };
    // An end date of 0 counts as unknown, and 0 warning days turn this warning off.
    if (result.certificate && result.certificate->notAfter != 0 &&
        expectations.expiryWarnDays > 0) {
        const std::int64_t left = result.certificate->notAfter - nowSec;
        if (left <= expectations.expiryWarnDays * DAY) {
            // Rounded as people count days: a certificate made to last 5 days has 5 left.
            const std::int64_t days = std::max<std::int64_t>((left + DAY / 2) / DAY, 0);
            // The level goes by exact seconds, the words by rounded days: 30 hours left is level
            // 2, and (30 + 12) / 24 gives "expires in 1 day"; 36 hours gives 2 days.
            warning.expiryLevel = left <= DAY ? 3 : left <= 7 * DAY ? 2 : 1;
            add(left < DAY    ? "expires within a day"
                : days == 1 ? "expires in 1 day"
                            : "expires in " + std::to_string(days) + " days");
        }
    }
    // Passed here, as the library still reads a Common Name, but nowhere a browser is used.
    if (result.certificate && result.certificate->commonNameOnly && expectations.https &&
        expectations.verify && expectations.pinSha256.empty()) {
        warning.commonNameOnly = true;
        add("the certificate names its host only in its Common Name, which browsers refuse");
    }
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(result.duration).count();
    if (expectations.slowMs > 0 && tookMs > expectations.slowMs) {
        // Both numbers share one unit so that they compare at a glance: 1200 ms against a limit of
        // 500 reads "slow: 1.2 s, limit 0.5 s", while 700 against 500 stays in ms.
        const bool seconds = expectations.slowMs >= 1000 || tookMs >= 1000;
        warning.slow = true;
        add("slow: " + DurationWords(tookMs, seconds) + ", limit " +
            DurationWords(expectations.slowMs, seconds));
    }
    // Each warning above adds words, so an empty text means there was none.
    if (warning.text.empty()) {
        return std::nullopt;
    }
    return warning;
}

std::string CertificateText(const CertificateFacts& facts, int dateFormat) {
    std::string text = "certificate expires on " + DateOf(dateFormat, facts.notAfter);
    if (!facts.issuer.empty()) {
        text += ", issued by " + NameOf(facts.issuer);
    }
    return text;
}
