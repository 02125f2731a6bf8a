/*
 * Turns control requests into text and back, for the command line, for the line one process sends
 * to another, and for the reply. A command line goes through ParseControlCommandLine to a
 * ControlCall, which EncodeControlCall writes as one line and DecodeControlCall reads again;
 * replies have their own pair. The request table ties each kind to its option, its word on the
 * line and its usage text, so both directions agree. Malformed input gives an empty optional or a
 * usage text, not a partly filled call.
 */
#include "engine/ControlRequests.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>

namespace {
// Both limits are in seconds: one minute and 30 days.
constexpr Time64 MIN_SNOOZE = 60;
constexpr Time64 MAX_SNOOZE = 30 * 86400;

bool IsDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// "10", "2.5": a positive number of seconds up to an hour, in milliseconds.
std::optional<int> ParseSeconds(const std::string& text) {
    const auto dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    // Both sides of a point need digits, so ".5" and "5." are refused. At most five digits before
    // the point keep the conversion and the multiplication far from overflow.
    if (!IsDigits(whole) || (dot != std::string::npos && !IsDigits(fraction)) || whole.size() > 5) {
        return std::nullopt;
    }
    // The fraction is padded and cut to three digits: "2.5" gives 2000 + 500 = 2500, and "1.23456"
    // gives 1234. "0.0004" comes to 0 and is refused below.
    const long long ms = std::stoll(whole) * 1000 + std::stoll((fraction + "000").substr(0, 3));
    if (ms <= 0 || ms > CONTROL_TIMEOUT_MAX_MS) {
        return std::nullopt;
    }
    return static_cast<int>(ms);
}

bool IsTargetWord(const std::string& text, bool allowAll) {
    return (allowAll && text == "all") || SplitTarget(text).has_value();
}

// Makes a value fit for a line whose words are split at spaces and whose keys end at "=". "a b=1"
// becomes "a%20b%3D1". The percent sign is escaped too, or Unescape would misread it; bytes from
// 0x80 up pass unchanged, so UTF-8 text stays as it is.
std::string Escape(const std::string& text) {
    static const char* const HEX = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (c <= 0x20 || c == '%' || c == '=' || c == 0x7f) {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::optional<std::string> Unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        unsigned value = 0;
        // Two characters must follow the percent sign; "%4" at the end is refused.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const auto [end, error] =
            std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
        // from_chars stops at the first character that is no hex digit, so "%4G" converts without
        // an error but ends too early. The end pointer catches that.
        if (error != std::errc() || end != text.data() + i + 3) {
            return std::nullopt;
        }
        out += static_cast<char>(value);
        i += 2;
    }
    return out;
}

const ControlRequestRow* RowOf(ControlKind kind) {
    for (const auto& row : ControlRequestTable()) {
        if (row.kind == kind) {
            return &row;
        }
    }
    return nullptr;
}
} // namespace

// The one list of requests. It is static and not changed after it is built, so pointers to its
// rows, as RowOf and the parser keep them, stay valid.
const std::vector<ControlRequestRow>& ControlRequestTable() {
    static const std::vector<ControlRequestRow> table = {
        {ControlKind::STATUS, "--status", "status", "--status [--json]"},
        {ControlKind::RUN, "--run", "run", "--run ADDRESS:PORT|all"},
        {ControlKind::ACK, "--ack", "ack", "--ack ADDRESS:PORT [--comment TEXT]"},
        {ControlKind::SNOOZE, "--snooze", "snooze", "--snooze ADDRESS:PORT|all DURATION"},
        {ControlKind::UNSNOOZE, "--unsnooze", "unsnooze", "--unsnooze [ADDRESS:PORT|all]"},
        {ControlKind::SHOW, "--show", "show", "--show"},
    };
    return table;
}

// Splits at "]:" when the text starts with a bracket, and otherwise at the last colon, so an IPv6
// address works either way: "[::1]:80" and "::1:80" both give "::1" and "80". The brackets are not
// part of the result.
std::optional<std::pair<std::string, std::string>> SplitTarget(const std::string& text) {
    std::string address;
    std::string port;
    if (text.starts_with("[")) {
        const auto close = text.find("]:");
        if (close == std::string::npos) {
            return std::nullopt;
        }
        address = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos) {
            return std::nullopt;
        }
        address = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (address.empty() || port.empty() ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return std::nullopt;
    }
    return std::make_pair(address, port);
}

// Gives the absolute end of a snooze, in seconds like now. "until 18:00" means the next time the
// local clock shows that; anything else is read as a sum of counts with units, such as "1h30m".
std::optional<Time64> ParseSnoozeEnd(const std::string& text, Time64 now) {
    if (text.starts_with("until ")) {
        const std::string clock = text.substr(6);
        // H:MM or HH:MM, digits only: no sign, no space.
        const auto colon = clock.find(':');
        // The colon stands at index 1 or 2 with exactly two characters after it: "8:05" has it at
        // 1 and a size of 4, while "8:5" is refused. The digit checks keep the stoi calls below
        // from throwing.
        if (colon == std::string::npos || colon < 1 || colon > 2 || clock.size() != colon + 3 ||
            !IsDigits(std::string_view(clock).substr(0, colon)) ||
            !IsDigits(std::string_view(clock).substr(colon + 1))) {
            return std::nullopt;
        }
        const int hour = std::stoi(clock.substr(0, colon));
        const int minute = std::stoi(clock.substr(colon + 1));
        if (hour > 23 || minute > 59) {
            return std::nullopt;
        }
        const std::time_t t = static_cast<std::time_t>(now);
        std::tm local{};
        localtime_r(&t, &local);
        local.tm_hour = hour;
        local.tm_min = minute;
        local.tm_sec = 0;
        // Lets mktime find out whether summer time holds at the new hour, which may differ from
        // now.
        local.tm_isdst = -1;
        Time64 at = std::mktime(&local);
        // A time equal to now counts as past, so the result always lies ahead: at 18:00:00, "until
        // 18:00" means tomorrow.
        if (at <= now) {
            local.tm_mday += 1; // tomorrow's, through mktime for a change of summer time
            // The first mktime call may have normalised these fields, so they are set again.
            local.tm_hour = hour;
            local.tm_min = minute;
            local.tm_isdst = -1;
            at = std::mktime(&local);
        }
        return at;
    }
    Time64 total = 0;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    if (p == end) {
        return std::nullopt;
    }
    while (p != end) {
        Time64 count = 0;
        const auto [after, error] = std::from_chars(p, end, count);
        // A number needs a unit after it, so "90" is refused, as is the "30" in "1h30". Capping
        // the count before it is multiplied keeps the product within 64 bits.
        if (error != std::errc() || after == p || after == end || count > MAX_SNOOZE) {
            return std::nullopt;
        }
        const char unit = *after;
        const Time64 seconds = unit == 's'   ? 1
                               : unit == 'm' ? 60
                               : unit == 'h' ? 3600
                               : unit == 'd' ? 86400
                                             : 0;
        if (seconds == 0) {
            return std::nullopt;
        }
        total += count * seconds;
        // Checked after each part, so a long row of parts cannot add up to an overflow. Exactly
        // "30d" still passes.
        if (total > MAX_SNOOZE) {
            return std::nullopt;
        }
        p = after + 1;
    }
    // The minimum applies to the sum, not to each part: "30s30s" passes and "59s" does not.
    if (total < MIN_SNOOZE) {
        return std::nullopt;
    }
    return now + total;
}

// Returns an empty string when the comment is acceptable, otherwise the message for the user. It
// works on UTF-8 bytes, so characters of two and three bytes have to be recognised by their
// sequences.
std::string CommentFault(const std::string& comment) {
    for (std::size_t i = 0; i < comment.size(); ++i) {
        const auto c = static_cast<unsigned char>(comment[i]);
        // Past the end a zero stands in. It matches none of the sequences, so a cut-off character
        // at the end does not count as a control character here.
        const auto next = i + 1 < comment.size() ? static_cast<unsigned char>(comment[i + 1]) : 0;
        const auto third = i + 2 < comment.size() ? static_cast<unsigned char>(comment[i + 2]) : 0;
        const bool c1 = c == 0xc2 && next >= 0x80 && next <= 0x9f; // U+0080..U+009F
        // The bytes e2 80 a8 and e2 80 a9 are U+2028 and U+2029, the line and paragraph
        // separators, which would also break the comment into lines.
        const bool separator = c == 0xe2 && next == 0x80 && (third == 0xa8 || third == 0xa9);
        if (c < 0x20 || c == 0x7f || c1 || separator) {
            return "--comment takes one line without control characters";
        }
    }
    return {};
}

// An empty result means that the arguments hold no control request at all. Otherwise the result
// has either a call or an error text. It works in two passes over the words: the first finds the
// request wherever it stands, the second reads the options that are left. The request's own values
// must follow it directly.
std::optional<ParsedControl> ParseControlCommandLine(const std::vector<std::string>& arguments,
                                                     Time64 now) {
    const ControlRequestRow* row = nullptr;
    std::size_t at = 0;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        for (const auto& candidate : ControlRequestTable()) {
            if (arguments[i] == candidate.option) {
                // The same option given twice is refused as well.
                if (row) {
                    return ParsedControl{std::nullopt,
                                         "one request at a time: " + std::string(row->option) +
                                             " or " + candidate.option};
                }
                row = &candidate;
                at = i;
            }
        }
    }
    if (!row) {
        return std::nullopt;
    }
    const auto usage = [row](const std::string& why) {
        return ParsedControl{std::nullopt,
                             why + "\nUsage: quorvil " + row->usage + " [--timeout SECONDS]"};
    };
    const auto next = [&](std::size_t i) -> const std::string* {
        return i < arguments.size() ? &arguments[i] : nullptr;
    };
    // Every word is the request's, or it is refused: a word that means nothing here may mean
    // something the person expects ("--snooze all 1h 30m").
    std::vector<bool> used(arguments.size(), false);
    // The program name and the request itself are accounted for. A request was found at index 1 or
    // later, so index 0 exists.
    used[0] = used[at] = true;
    ControlCall call;
    call.kind = row->kind;
    switch (row->kind) {
    case ControlKind::STATUS:
    case ControlKind::SHOW:
        break;
    case ControlKind::RUN:
    case ControlKind::ACK:
    case ControlKind::SNOOZE: {
        // An acknowledgement has to name one target; "all" is accepted for a run or a snooze only.
        const bool allowAll = row->kind != ControlKind::ACK;
        const std::string* target = next(at + 1);
        if (!target || !IsTargetWord(*target, allowAll)) {
            return usage(target ? "not a target: " + *target : std::string("no target given"));
        }
        call.target = *target;
        used[at + 1] = true;
        if (row->kind == ControlKind::SNOOZE) {
            const std::string* length = next(at + 2);
            if (!length) {
                return usage("no length given (15m, 1h, until 18:00)");
            }
            used[at + 2] = true;
            std::string text = *length;
            // The time may come as its own word or quoted together with "until". Both reach
            // ParseSnoozeEnd as "until 18:00".
            if (text == "until" && next(at + 3)) {
                text += " " + *next(at + 3);
                used[at + 3] = true;
            }
            const auto until = ParseSnoozeEnd(text, now);
            if (!until) {
                return usage("not a length between a minute and 30 days: " + text);
            }
            call.until = *until;
        }
        break;
    }
    case ControlKind::UNSNOOZE: {
        const std::string* target = next(at + 1);
        call.target = "all";
        // The target is optional here. A word with a leading dash is left for the option loop
        // below, so "--unsnooze --timeout 5" applies to all targets.
        if (target && !target->starts_with("-")) {
            if (!IsTargetWord(*target, true)) {
                return usage("not a target: " + *target);
            }
            call.target = *target;
            used[at + 1] = true;
        }
        break;
    }
    }
    ParsedControl parsed;
    std::vector<std::string> extra;
    bool timeoutGiven = false;
    bool commentGiven = false;
    // Reads what the request did not take. An option that is repeated, or that belongs to another
    // request, falls through to the extra words and is refused by name.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (used[i]) {
            continue;
        }
        const std::string& word = arguments[i];
        if (word == "--timeout" && !timeoutGiven) {
            timeoutGiven = true;
            const std::string* seconds = next(i + 1);
            const auto ms = seconds ? ParseSeconds(*seconds) : std::nullopt;
            if (!ms) {
                return usage("--timeout needs seconds, more than 0 and at most 3600" +
                             (seconds ? ": not " + *seconds : std::string()));
            }
            parsed.timeoutMs = *ms;
            // Steps over the value, so that it is not taken for an extra word.
            ++i;
        } else if (word == "--json" && row->kind == ControlKind::STATUS && !call.json) {
            call.json = true;
        } else if (word == "--comment" && row->kind == ControlKind::ACK && !commentGiven) {
            commentGiven = true;
            const std::string* comment = next(i + 1);
            if (!comment) {
                return usage("--comment needs a text");
            }
            if (const std::string fault = CommentFault(*comment); !fault.empty()) {
                return usage(fault);
            }
            call.comment = *comment;
            ++i;
        } else {
            extra.push_back(word);
        }
    }
    // "--snooze all 1h 30m" ends here: "1h" was taken as the length, and the answer names "30m" as
    // an extra word.
    if (!extra.empty()) {
        std::string words = extra.size() == 1 ? "an extra word:" : "extra words:";
        for (const auto& word : extra) {
            words += " " + word;
        }
        return usage(words);
    }
    parsed.call = call;
    return parsed;
}

// Writes the request's word and then key=value pairs, for example "ack target=web:80
// comment=back%20soon". Fields at their empty, false or zero value are left out, and the decoder
// then keeps its defaults. The kind must have a row in the table, since the row is used directly.
std::string EncodeControlCall(const ControlCall& call) {
    std::string line = RowOf(call.kind)->word;
    if (!call.target.empty()) {
        line += " target=" + Escape(call.target);
    }
    if (call.json) {
        line += " json=1";
    }
    if (!call.comment.empty()) {
        line += " comment=" + Escape(call.comment);
    }
    if (call.until != 0) {
        line += " until=" + std::to_string(call.until);
    }
    return line;
}

// The counterpart of EncodeControlCall. It is strict: an unknown request word, an unknown key, a
// word without "=" or a bad escape refuses the whole line. It checks the form only; whether a
// target or a time makes sense is left to the caller.
std::optional<ControlCall> DecodeControlCall(const std::string& line) {
    std::vector<std::string_view> words;
    std::string_view rest = line;
    while (!rest.empty()) {
        const auto space = rest.find(' ');
        words.push_back(rest.substr(0, space));
        // Two spaces in a row give an empty word, which has no "=" and so refuses the line.
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
    if (words.empty()) {
        return std::nullopt;
    }
    ControlCall call;
    const auto row = std::find_if(ControlRequestTable().begin(), ControlRequestTable().end(),
                                  [&](const ControlRequestRow& r) { return words[0] == r.word; });
    if (row == ControlRequestTable().end()) {
        return std::nullopt;
    }
    call.kind = row->kind;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const auto equals = words[i].find('=');
        if (equals == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view key = words[i].substr(0, equals);
        // Unescaped only after the split, so that an escaped space or "=" inside a value does not
        // act as a separator.
        const auto value = Unescape(words[i].substr(equals + 1));
        if (!value) {
            return std::nullopt;
        }
        if (key == "target") {
            call.target = *value;
        } else if (key == "json") {
            call.json = *value == "1";
        } else if (key == "comment") {
            call.comment = *value;
        } else if (key == "until") {
            const auto [end, error] =
                std::from_chars(value->data(), value->data() + value->size(), call.until);
            // The whole value has to be a number; "12x" converts to 12 but stops short of the end
            // and is refused.
            if (error != std::errc() || end != value->data() + value->size()) {
                return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
    }
    return call;
}

// One head line with the status and the stream, then the text as it is: status 0 for standard
// output gives "0 out" and a line break before the text. The text needs no escaping, because the
// decoder splits at the first line break only.
std::string EncodeControlReply(const ControlReply& reply) {
    return std::to_string(reply.status) + (reply.toErrors ? " err\n" : " out\n") + reply.text;
}

std::optional<ControlReply> DecodeControlReply(const std::string& data) {
    const auto end = data.find('\n');
    if (end == std::string::npos) {
        return std::nullopt;
    }
    ControlReply reply;
    const std::string head = data.substr(0, end);
    const auto [after, error] =
        std::from_chars(head.data(), head.data() + head.size(), reply.status);
    // Checks only that a number starts the head line. What follows the number is compared below as
    // a whole, with its space, so "0out" or "0 out " is refused.
    if (error != std::errc()) {
        return std::nullopt;
    }
    const std::string_view stream(after,
                                  static_cast<std::size_t>(head.data() + head.size() - after));
    if (stream != " out" && stream != " err") {
        return std::nullopt;
    }
    reply.toErrors = stream == " err";
    reply.text = data.substr(end + 1);
    return reply;
}
