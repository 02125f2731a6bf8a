#pragma once

// Warnings of targets that answer: a certificate near its end, an answer slower than its
// limit, a server error where no statuses are expected. A warning is said once when it starts,
// and again only when it grows worse (the days left cross 7 and then 1, or another kind
// joins); one that comes and goes is not said
// again until it has stayed away for CALM_CHECKS checks in a row.

#include "monitor/CheckVerdict.h"

#include <map>
#include <optional>
#include <string>

class WarningBook {
public:
    static constexpr int CALM_CHECKS = 5;

    // The warning of a target's latest check (none: it answered without one, or failed);
    // true when it is to be said now.
    bool OnCheck(const std::string& key, const std::optional<CheckWarning>& warning);
    // The current warning's text; empty when none.
    std::string TextOf(const std::string& key) const;
    // Whether any target's latest check warned.
    bool Any() const;

private:
    struct Entry {
        std::optional<CheckWarning> now;
        int saidExpiry = 0; // the worst said since the last calm
        bool saidSlow = false;
        bool saidServerError = false;
        bool saidCommonNameOnly = false;
        int calmChecks = 0;
    };
    std::map<std::string, Entry> m_entries;
};
