#pragma once

// What a check's answer means against what its target expects: a status outside the expected
// ones and a refused certificate are failures with their reasons; a certificate near its end
// or an answer slower than its limit only warn.

#include "platform/VxHttp.h"
#include "targets/CheckExpectations.h"
#include "targets/TargetInfo.h"

#include <cstdint>
#include <optional>
#include <string>

// An answer with a status outside the expected ones becomes a failure.
void JudgeStatus(HttpResult& result, const CheckExpectations& expectations);

// The reason of a failure in words, with the certificate's dates in the chosen date format.
std::string FailureReason(const HttpResult& result, const CheckExpectations& expectations,
                          int dateFormat);

struct CheckWarning {
    std::string text;    // "expires in 9 days", "slow: 2.4 s, limit 1 s", or both
    int expiryLevel = 0; // 0 none, 1 within the warning days, 2 within 7 days, 3 within a day
    bool slow = false;
    // A server error (500-599) from a target that expects no statuses: up, as any answer is,
    // but not hidden.
    bool serverError = false;
    bool commonNameOnly = false;
    bool operator==(const CheckWarning&) const = default;
};

// The warning of an answer, if any; nowSec on the wall clock, as certificates count.
std::optional<CheckWarning> WarningOf(const HttpResult& result,
                                      const CheckExpectations& expectations, std::int64_t nowSec);

// Milliseconds as the warnings say them: "450 ms", or with seconds "2.4 s" or "2 s".
std::string DurationWords(std::int64_t ms, bool seconds);

// "expires on 03/01/2027, issued by …", for tooltips; empty without a certificate.
std::string CertificateText(const CertificateFacts& facts, int dateFormat);
