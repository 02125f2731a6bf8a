#pragma once

#include "history/HistoryTypes.h"
#include "targets/TargetInfo.h"

#include <optional>
#include <string>
#include <vector>

// What quorvil --status reports of each target. No window here.
enum class TargetState {
    ANSWERED,
    FAILED,
    ACKNOWLEDGED,
    SNOOZED,
    OFFLINE,
    NOT_CHECKED,
    LOGIN_PAGE, // held: behind a login page
    FLAPPING,   // changing between answering and failing
    WARNING,    // answering, with a warning (a certificate near its end, a slow answer)
};

// The word for a state, as the report and its JSON write it.
const char* StateWord(TargetState state);

// The state that the target's own record tells: answered, failed or not checked yet.
TargetState StateOfRecord(const TargetInfo& target);

struct StatusEntry {
    const TargetInfo* target = nullptr;
    TargetState state = TargetState::NOT_CHECKED;
    std::optional<CheckRecord> last; // the last check this run, when there was one
    std::optional<TimeMs> sinceMs;   // when the target entered its state, when known
    std::string heldWhy = {};        // offline or behind a login page: the evidence
    std::string failure = {};        // a failed expectation's reason ("HTTP 503, expected …")
    std::string warning = {};        // what an answering target warns of
    // The last mail about it in this run: when, whether it went out, and why not.
    struct Mail {
        TimeMs atMs = 0;
        bool sent = false;
        std::string reason;
    };
    std::optional<Mail> lastMail = {};
};

// Monitoring-plugin exit status: 2 when any failure is neither acknowledged nor snoozed, else 3
// (unknown) when any target is held back unchecked, else 1 when a failure is acknowledged or
// snoozed or a target warns, else 0.
int StatusExit(const std::vector<StatusEntry>& entries);

// One line per target; times in the chosen date format.
std::string StatusText(const std::vector<StatusEntry>& entries, int dateFormat);

// One JSON document (fields in the README). Text fields are UTF-8: a field whose bytes are not
// valid UTF-8 carries U+FFFD for each bad byte, and its exact bytes in base64 beside it
// ("note_base64").
std::string StatusJson(const std::vector<StatusEntry>& entries, TimeMs nowMs);

// A JSON string literal, each byte of the text that is not valid UTF-8 as U+FFFD; valid tells
// whether the text was valid.
std::string JsonString(const std::string& text, bool* valid = nullptr);
