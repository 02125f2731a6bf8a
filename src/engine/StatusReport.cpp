/*
 * Turns status entries into a text report with one line per target, a JSON document and the number
 * for the process's exit. Both writers walk the entries in order and word the last check through
 * Outcome, but they treat odd bytes differently: the text report escapes them through Escaped,
 * while the JSON goes through ExportText's quoting and adds a base64 copy where that had to
 * replace bytes. StatusJson takes its status field from StatusExit, so document and exit agree for
 * the same entries. An entry's target pointer is followed without a test, so it must be set and
 * stay valid during the call.
 */
#include "engine/StatusReport.h"

#include "export/ExportText.h"
#include "history/HistoryText.h"
#include "monitor/ResultRules.h"
#include "targets/TimeText.h"

#include <QByteArray>

#include <algorithm>
#include <cstdio>

namespace {
// A field for the report's line, so that one target stays one line whatever splits lines and
// a terminal does nothing it is not asked to: control characters (C1, line and paragraph
// separators included), bytes that are not UTF-8, and in a field without quotes spaces, are
// written \xNN; quotes and backslashes \" and \\.
std::string Escaped(const std::string& text, bool inQuotes) {
    std::string out;
    out.reserve(text.size());
    const auto hex = [&out](unsigned char c) {
        char code[8];
        std::snprintf(code, sizeof code, "\\x%02x", c);
        out += code;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = Utf8SequenceLength(text, i);
        // The bounds tests keep these reads inside the text. A missing byte counts as 0 and
        // decides nothing, since the test below looks at second and third only when length says
        // that they exist.
        const auto second = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        const auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
        // U+0085 is C2 85 and counts as a control character, while the no-break space C2 A0
        // passes; U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
        const bool control = length == 1   ? c < 0x20 || c == 0x7f || (c == ' ' && !inQuotes)
                             : length == 2 ? c == 0xc2 && second < 0xa0
                                           : length == 3 && c == 0xe2 && second == 0x80 &&
                                                 (third == 0xa8 || third == 0xa9);
        if (length == 0 || control) {
            // A bad byte has length 0 and is written as one byte: a lone FF becomes \xff, and
            // U+2028 becomes \xe2\x80\xa8.
            for (std::size_t k = 0; k < std::max<std::size_t>(length, 1); ++k) {
                hex(static_cast<unsigned char>(text[i + k]));
            }
        } else if (c == '"' || c == '\\') {
            // Escaping the backslash itself keeps a text that already contains \x41 apart from an
            // escape made here.
            out += '\\';
            out += static_cast<char>(c);
        } else {
            out.append(text, i, length);
        }
        // The step is at least 1, or a bad byte with its length of 0 would keep the loop from
        // ending.
        i += std::max<std::size_t>(length, 1);
    }
    return out;
}

std::string Quoted(const std::string& text) {
    std::string out(1, '"');
    out.append(Escaped(text, true));
    out.push_back('"');
    return out;
}

std::string Target(const TargetInfo& target) {
    // A colon in the address can only be told from the one before the port by brackets: ::1 with
    // port 80 gives [::1]:80.
    const bool v6 = target.m_address.find(':') != std::string::npos;
    const std::string address = Escaped(target.m_address, false);
    return (v6 ? "[" + address + "]" : address) + ":" + Escaped(target.m_port, false);
}

std::string Outcome(const CheckRecord& record) {
    // Without a status line the outcome and curl's code have to explain the check. With one, the
    // status speaks: an unexpected 503 reads "answered HTTP 503, not an expected status".
    if (!record.HasStatus()) {
        return DescribeReason(record.outcome, record.curlCode);
    }
    return "answered HTTP " + std::to_string(record.httpStatus) +
           (record.Answered() ? "" : ", not an expected status");
}

// "name": string, and "name_base64" beside it where the bytes are not valid UTF-8.
void JsonText(std::string& out, const char* name, const std::string& text) {
    bool valid = true;
    out.append("\"").append(name).append("\":").append(JsonString(text, &valid));
    if (!valid) {
        // U+FFFD does not say which byte it replaced, so the original bytes follow: a note of the
        // single byte FF gets "note_base64":"/w==".
        const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
        out.append(",\"").append(name).append("_base64\":\"");
        out.append(bytes.toBase64().constData()).append("\"");
    }
}
} // namespace

const char* StateWord(TargetState state) {
    switch (state) {
    case TargetState::ANSWERED:
        return "answered";
    case TargetState::FAILED:
        return "failed";
    case TargetState::ACKNOWLEDGED:
        return "acknowledged";
    case TargetState::SNOOZED:
        return "snoozed";
    case TargetState::OFFLINE:
        return "offline";
    case TargetState::LOGIN_PAGE:
        return "login page";
    case TargetState::FLAPPING:
        return "flapping";
    case TargetState::WARNING:
        return "warning";
    case TargetState::NOT_CHECKED:
        // Leaves the switch for the return below, which also serves a value outside the enum.
        // Without a default label a compiler can point out a state that has no word yet.
        break;
    }
    return "not checked yet";
}

TargetState StateOfRecord(const TargetInfo& target) {
    // Failure is tested first and so wins over the tests below. Four states can come out of here;
    // the caller has to set acknowledged, snoozed, login page, flapping and warning itself.
    if (IsFailing(target)) {
        return TargetState::FAILED;
    }
    // Held back while this computer is offline, also while its check runs again.
    if (target.m_status == STATUS_OFFLINE ||
        (target.m_status == STATUS_PENDING && target.m_prevStatus == STATUS_OFFLINE)) {
        return TargetState::OFFLINE;
    }
    // A check that is running keeps the state from before it, so a target that answered does not
    // fall back to "not checked yet" during each new check.
    const bool answered = target.m_status == STATUS_OK ||
                          (target.m_status == STATUS_PENDING && target.m_prevStatus == STATUS_OK);
    return answered ? TargetState::ANSWERED : TargetState::NOT_CHECKED;
}

int StatusExit(const std::vector<StatusEntry>& entries) {
    int status = 0;
    for (const auto& entry : entries) {
        switch (entry.state) {
        case TargetState::FAILED:
        case TargetState::FLAPPING:
            // Nothing outranks 2, so the remaining entries need no look.
            return 2;
        case TargetState::OFFLINE: // no check was made: nobody knows whether it works
        case TargetState::LOGIN_PAGE:
            status = 3;
            break;
        case TargetState::ACKNOWLEDGED:
        case TargetState::SNOOZED:
        case TargetState::WARNING:
            // A 3 set earlier stays, as rank does not follow the number: snoozed then offline goes
            // 1, 3, and offline then snoozed stays at 3.
            status = status == 3 ? 3 : 1;
            break;
        case TargetState::ANSWERED:
        case TargetState::NOT_CHECKED:
            break;
        }
    }
    return status;
}

std::string StatusText(const std::vector<StatusEntry>& entries, int dateFormat) {
    std::string out;
    out.reserve(entries.size() * 120);
    for (const auto& entry : entries) {
        out.append(StateWord(entry.state)).append(" ").append(Target(*entry.target));
        out.append(" ").append(Quoted(entry.target->m_note));
        if (entry.last) {
            // The outcome is escaped like a quoted field, spaces kept, but stands without quotes,
            // so a reader finds its end by the words " in " and the duration.
            out.append(" last check ")
                .append(FormatTime(dateFormat, entry.last->startMs / MS_PER_SECOND))
                .append(" ")
                .append(Escaped(Outcome(*entry.last), true))
                .append(" in ")
                .append(std::to_string(entry.last->durationMs))
                .append(" ms");
        } else {
            out.append(" no check yet");
        }
        if (entry.sinceMs) {
            out.append(" since ").append(FormatTime(dateFormat, *entry.sinceMs / MS_PER_SECOND));
        }
        if (!entry.heldWhy.empty()) {
            out.append(" not checked: ").append(Quoted(entry.heldWhy));
        }
        if (!entry.failure.empty()) {
            out.append(" reason ").append(Quoted(entry.failure));
        }
        if (!entry.warning.empty()) {
            out.append(" warning ").append(Quoted(entry.warning));
        }
        out.append("\n");
    }
    return out;
}

std::string StatusJson(const std::vector<StatusEntry>& entries, TimeMs nowMs) {
    std::string out;
    out.reserve(entries.size() * 250 + 64);
    out.append("{\"status\":").append(std::to_string(StatusExit(entries)));
    out.append(",\"time_ms\":").append(std::to_string(nowMs)).append(",\"targets\":[");
    bool first = true;
    for (const auto& entry : entries) {
        // The separator goes before an element, so no comma trails after the last one; without
        // entries the array holds just a line break.
        out.append(first ? "\n" : ",\n");
        first = false;
        out.append("{\"state\":\"").append(StateWord(entry.state)).append("\",");
        JsonText(out, "address", entry.target->m_address);
        out.append(",");
        JsonText(out, "port", entry.target->m_port);
        out.append(",");
        JsonText(out, "note", entry.target->m_note);
        out.append(",\"last_check\":");
        if (entry.last) {
            const CheckRecord& last = *entry.last;
            out.append("{\"time_ms\":").append(std::to_string(last.startMs));
            out.append(",\"duration_ms\":").append(std::to_string(last.durationMs));
            out.append(",\"answered\":").append(last.Answered() ? "true" : "false");
            out.append(",\"http_status\":").append(std::to_string(last.httpStatus));
            out.append(",\"outcome\":").append(JsonString(Outcome(last))).append("}");
        } else {
            out.append("null");
        }
        // last_check and since_ms are written as null when unknown, whereas the reasons, the
        // warning and last_mail below are left out altogether, so a reader must expect those keys
        // to be missing.
        out.append(",\"since_ms\":")
            .append(entry.sinceMs ? std::to_string(*entry.sinceMs) : "null");
        if (!entry.heldWhy.empty()) {
            out.append(",");
            JsonText(out, "held_reason", entry.heldWhy);
        }
        if (!entry.failure.empty()) {
            out.append(",");
            JsonText(out, "failure_reason", entry.failure);
        }
        if (!entry.warning.empty()) {
            out.append(",");
            JsonText(out, "warning", entry.warning);
        }
        if (entry.lastMail) {
            out.append(",\"last_mail\":{\"time_ms\":").append(std::to_string(entry.lastMail->atMs));
            out.append(",\"sent\":").append(entry.lastMail->sent ? "true" : "false");
            if (!entry.lastMail->sent) {
                out.append(",");
                JsonText(out, "reason", entry.lastMail->reason);
            }
            out.append("}");
        }
        out.append("}");
    }
    out.append("\n]}\n");
    return out;
}

// The text is valid exactly when repairing changes nothing. A well-formed U+FFFD that was already
// in the text counts as valid, so it gets no base64 copy from JsonText.
std::string JsonString(const std::string& text, bool* valid) {
    if (valid) {
        *valid = RepairUtf8(text) == text;
    }
    return JsonQuoted(text);
}
