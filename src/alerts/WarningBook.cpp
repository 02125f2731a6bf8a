/*
 * Decides when a warning is to be said, by holding each check's warning against the worst already
 * said under the same key. OnCheck also keeps the latest warning, which TextOf and Any read back.
 */
#include "alerts/WarningBook.h"

#include <algorithm>

bool WarningBook::OnCheck(const std::string& key, const std::optional<CheckWarning>& warning) {
    Entry& e = m_entries[key];
    e.now = warning;
    if (!warning) {
        // With CALM_CHECKS at 5, the fifth check in a row without a warning erases the entry, and
        // the same warning is said anew after that; a return after four finds the old levels still
        // remembered.
        if (++e.calmChecks >= CALM_CHECKS) {
            m_entries.erase(key);
        }
        return false;
    }
    e.calmChecks = 0;
    const bool worse = warning->expiryLevel > e.saidExpiry || (warning->slow && !e.saidSlow) ||
                       (warning->serverError && !e.saidServerError) ||
                       (warning->commonNameOnly && !e.saidCommonNameOnly);
    e.saidExpiry = std::max(e.saidExpiry, warning->expiryLevel);
    e.saidSlow = e.saidSlow || warning->slow;
    e.saidServerError = e.saidServerError || warning->serverError;
    e.saidCommonNameOnly = e.saidCommonNameOnly || warning->commonNameOnly;
    return worse;
}

std::string WarningBook::TextOf(const std::string& key) const {
    const auto it = m_entries.find(key);
    return it != m_entries.end() && it->second.now ? it->second.now->text : std::string();
}

bool WarningBook::Any() const {
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [](const auto& entry) { return entry.second.now.has_value(); });
}
