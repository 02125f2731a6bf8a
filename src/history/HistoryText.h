#pragma once

// The words the window and the tooltips use for what the history holds.

#include "history/HistoryTypes.h"

#include <string>

// "answered HTTP 503 in 12 ms", "refused", "no answer within 10 s", "other: <libcurl's words>"
std::string DescribeCheck(const CheckRecord& record);
// The reason of an outage, in the same words.
std::string DescribeReason(HttpOutcome reason, int curlCode);
// "850 ms", "42 s", "5 min 3 s", "2 h 5 min", "3 d 4 h"
std::string DescribeDuration(TimeMs ms);
// An outage's length, and how much of it the program did not see when that is a minute or
// more: "14 h 9 min, 13 h 50 min of it not observed".
std::string DescribeOutageLength(TimeMs lengthMs, TimeMs unobservedMs);
// "99.31 %", or "unknown" when nothing was observed.
std::string DescribeUptime(const Availability& availability);
// "History busy: <why>" when another program held the file, else "History unavailable: <why>"
std::string HistoryTrouble(bool busy, const std::string& why);
