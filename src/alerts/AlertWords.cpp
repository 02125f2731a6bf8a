/*
 * Builds the texts of notifications from plain values, with TargetName giving the failure lines
 * and the recovery sentence the same name for a target.
 */
#include "alerts/AlertWords.h"

#include "history/HistoryText.h"

#include <algorithm>

std::string TargetName(const std::string& address, const std::string& port,
                       const std::string& note) {
    std::string name = address + ":" + port;
    if (!note.empty()) {
        name += " " + note;
    }
    return name;
}

std::string FailureLines(const std::vector<NamedFailure>& failures) {
    std::string text;
    const std::size_t shown = std::min(failures.size(), MAX_NAMED_FAILURES);
    for (std::size_t i = 0; i < shown; ++i) {
        const NamedFailure& f = failures[i];
        if (i > 0) {
            text += '\n';
        }
        // Since before this run wins over fresh, so a line never carries both marks.
        if (!f.stillSince.empty()) {
            text += "still failing since " + f.stillSince + ": ";
        } else if (f.fresh) {
            text += "new: ";
        }
        text += TargetName(f.address, f.port, f.note);
        if (f.flapping) {
            text += " is flapping (" + f.reason + ")";
        } else if (!f.reason.empty()) {
            text += " - " + f.reason;
        }
    }
    // Seven failures give five lines and "and 2 more"; exactly five give no such line.
    if (failures.size() > shown) {
        text += "\nand " + std::to_string(failures.size() - shown) + " more";
    }
    return text;
}

std::string RecoveryText(const std::string& address, const std::string& port,
                         const std::string& note, TimeMs outageMs) {
    // A negative length, as after a clock set back, is described as zero.
    return TargetName(address, port, note) + " answers again after " +
           DescribeDuration(std::max<TimeMs>(outageMs, 0));
}
