#pragma once

#include "history/HistoryTypes.h"

#include <string>
#include <vector>

// The words notifications use for failing and recovered targets.

struct NamedFailure {
    std::string address;
    std::string port;
    std::string note;
    std::string reason;    // "refused", in the history's words
    bool fresh = false;    // newly failing: marked so in the list
    std::string stillSince = {}; // failing since before this run ("14:02"): marked so instead
    bool flapping = false; // the reason then says how ("answered 5 of its last 10 checks")
};

inline constexpr std::size_t MAX_NAMED_FAILURES = 5;

// "127.0.0.1:8080 web front", the note left out when there is none.
std::string TargetName(const std::string& address, const std::string& port,
                       const std::string& note);
// One line each ("127.0.0.1:8080 web front - refused", "new: ..." for a fresh one,
// "127.0.0.1:8080 web front is flapping (answered 5 of its last 10 checks)"), at most five,
// then "and N more".
std::string FailureLines(const std::vector<NamedFailure>& failures);
// "127.0.0.1:8080 web front answers again after 42 min"
std::string RecoveryText(const std::string& address, const std::string& port,
                         const std::string& note, TimeMs outageMs);
