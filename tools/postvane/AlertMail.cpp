/*
 * Reads an alert message and turns it into a complete mail. ParseAlert cuts the bytes into lines
 * and leaves the optional ones to ReadFactLine; MakeAlertText makes the subject and the body from
 * the resulting Alert; ComposeMail adds the headers and sends the body through EncodeBody. Control
 * characters are dropped while parsing and again while writing a header field, so a value cannot
 * begin a header line of its own. Bodies are built with CR LF line ends, which EncodeBody needs to
 * find their lines.
 */
#include "AlertMail.h"

#include <QByteArray>

#include <algorithm>
#include <utility>

namespace {
// Cuts at each single character found in separators and keeps empty parts: "a", TAB, TAB, "b"
// gives three parts, and an empty text gives one empty part. The parts point into text, so they
// are valid only as long as its bytes are.
std::vector<std::string_view> Split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find_first_of(separators, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

bool IsAscii(std::string_view text) {
    for (const unsigned char c : text) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

constexpr std::size_t MAX_HEADER_LINE = 78;  // RFC 5322's advice; servers take 998
constexpr std::size_t MAX_ENCODED_WORD = 75; // RFC 2047
constexpr std::size_t MAX_7BIT_LINE = 998;
constexpr std::size_t MAX_QP_LINE = 76;

// "head" and the text, a line break put before a space wherever a line would pass 78
// characters. A part without a space that is too long for a line makes it null, or, when
// overlong lines are allowed (addresses cannot be encoded), stands on a line of its own.
std::optional<std::string> FoldPlain(const std::string& head, std::string_view text,
                                     bool overlongAllowed) {
    std::string out = head;
    std::size_t column = head.size();
    std::size_t at = 0;
    // The room left is 78 minus what the line already holds. For "Subject: " that is 78 - 9 = 69
    // on the first line, and 78 on each later one. The head must not be longer than 78, or the
    // unsigned subtraction wraps around.
    while (text.size() - at > MAX_HEADER_LINE - column) {
        const std::size_t firstWord = text.find_first_not_of(' ', at);
        // The last space that still leaves the line within the limit. The search includes the
        // position just past the room, since the space there goes to the next line.
        std::size_t fold = text.rfind(' ', at + (MAX_HEADER_LINE - column));
        // The line must keep something besides blanks.
        if (firstWord == std::string_view::npos) {
            return std::nullopt;
        }
        // From the second line on, the text left begins with the space of the last fold. Folding
        // there again would write an empty line and never move on, so a fold counts only behind
        // the first word.
        if (fold == std::string_view::npos || fold <= firstWord) {
            if (!overlongAllowed) {
                return std::nullopt;
            }
            // No fold fits before the end of the first word, so the line runs on to the space
            // behind it. Without such a space the word is the last one, and the code after the
            // loop appends it.
            fold = text.find(' ', firstWord);
            if (fold == std::string_view::npos) {
                break;
            }
        }
        out.append(text.substr(at, fold - at));
        out += "\r\n";
        column = 0;
        // The space itself stays in the text and opens the next line. That marks it as a
        // continuation, and removing the line breaks gives back the original text.
        at = fold;
    }
    if (at > 0 && text.find_first_not_of(' ', at) == std::string_view::npos) {
        return std::nullopt; // a last line of blanks only
    }
    out.append(text.substr(at));
    return out;
}

// How many bytes from "at" make whole UTF-8 characters whose encoded word fits in width.
std::size_t Utf8Prefix(std::string_view text, std::size_t at, std::size_t width) {
    // Base64 turns 3 bytes into 4 characters, and dividing before multiplying counts whole groups
    // only. For a width of 75: 75 - 12 = 63, 63 / 4 = 15 groups, 45 bytes, which make a word of 60
    // + 12 = 72 characters. A width below 12 would wrap around.
    const std::size_t room = (width - std::string_view("=?UTF-8?B?"
                                                       "?=")
                                          .size()) /
                             4 * 3;
    std::size_t end = at;
    while (end < text.size()) {
        std::size_t next = end + 1;
        // Bytes of the form 10xxxxxx continue a character, so next stops at the start of the
        // following one.
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) {
            ++next;
        }
        if (next - at > room) {
            break;
        }
        end = next;
    }
    // Never nothing: a broken run of continuation bytes is cut where it must be.
    return end > at ? end - at : std::min(room, text.size() - at);
}

std::string EncodedWord(std::string_view utf8) {
    return "=?UTF-8?B?" +
           QByteArray(utf8.data(), static_cast<qsizetype>(utf8.size())).toBase64().toStdString() +
           "?=";
}

std::string DomainOf(const std::string& address) {
    const auto at = address.rfind('@');
    return at == std::string::npos ? std::string("localhost") : address.substr(at + 1);
}
} // namespace

std::string WithoutControls(std::string_view text, bool keepTabs) {
    std::string clean;
    clean.reserve(text.size());
    // Unsigned, so that the bytes of UTF-8 characters, 0x80 and above, compare as large numbers
    // and are kept.
    for (const unsigned char c : text) {
        if ((c >= 0x20 && c != 0x7F) || (keepTabs && c == '\t')) {
            clean += static_cast<char>(c);
        }
    }
    return clean;
}

namespace {
// The status of a target that fails and answers by turns.
constexpr std::string_view FLAPPING_STATUS = "Flapping";

bool IsWholeNumber(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string Field(std::string_view text) {
    return WithoutControls(text, true);
}

// One line after the specified ones into the alert it tells about; false when it is no such line.
bool ReadFactLine(std::string_view line, Alert& first) {
    // Facts belong to the target named last: the first alert until an "Also" line comes, then the
    // newest entry of its list.
    Alert& alert = first.also.empty() ? first : first.also.back();
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) {
        return false;
    }
    const std::string_view word = line.substr(0, tab);
    const std::string_view value = line.substr(tab + 1);
    AlertFacts& facts = alert.facts;
    if (word == "Note") {
        facts.note = Field(value);
    } else if (word == "Reason") {
        facts.reason = Field(value);
    } else if (word == "Failing since") {
        facts.failingSince = Field(value);
    } else if (word == "Failures") {
        if (!IsWholeNumber(value)) {
            return false;
        }
        facts.failures = value;
    } else if (word == "Last answer") {
        facts.lastAnswer = Field(value);
    } else if (word == "Flapping") {
        facts.flapping = Field(value);
    } else if (word == "Also") {
        // The time ends at the first TAB, the port begins after the last, as in lines 1 and 2.
        const auto timeEnd = value.find('\t');
        const auto portStart = value.rfind('\t');
        // With a single TAB both searches find the same one, and there is no address between time
        // and port. An address with TABs of its own is kept whole.
        if (timeEnd == std::string_view::npos || portStart == timeEnd) {
            return false;
        }
        Alert more;
        more.time = Field(value.substr(0, timeEnd));
        // An "Also" line carries no status; the gathered targets share that of the first.
        more.status = first.status;
        more.address = Field(value.substr(timeEnd + 1, portStart - timeEnd - 1));
        more.port = Field(value.substr(portStart + 1));
        // Always added to the first alert, so the list stays flat. Growing it may move its
        // entries, which leaves the references alert and facts dangling; from here on only first
        // may be used.
        first.also.push_back(std::move(more));
        first.facts.any = true;
        return true;
    } else {
        return false;
    }
    facts.any = true;
    // Set on the first alert too, whichever target the line told about, because MakeAlertText
    // looks only there.
    first.facts.any = true;
    return true;
}

// Label and value rows, the values in one column. The specified four are always there; the
// others only with a value.
struct Row {
    std::string label;
    std::string value;
    bool always = false;
    bool Shown() const { return always || !value.empty(); }
};
using Rows = std::vector<Row>;

// Rows that are not shown do not count, so a long label without a value does not widen the column.
std::size_t LabelWidth(const Rows& rows) {
    std::size_t width = 0;
    for (const Row& row : rows) {
        if (row.Shown()) {
            width = std::max(width, row.label.size());
        }
    }
    return width;
}

std::string RowsText(const Rows& rows, std::size_t width) {
    std::string text;
    for (const Row& row : rows) {
        if (row.Shown()) {
            // The width must be at least that of the longest label shown, or the unsigned padding
            // wraps around. With "Failing since:" as the longest, width is 14 and "Port:" gets 14
            // + 2 - 5 = 11 spaces.
            text += row.label + std::string(width + 2 - row.label.size(), ' ') + row.value + "\r\n";
        }
    }
    return text;
}

Rows AlertRows(const Alert& alert) {
    Rows rows = {{"Time:", alert.time, true},
                 {"Address:", alert.address, true},
                 {"Port:", alert.port, true},
                 {"Status:", alert.status, true}};
    if (alert.outage) {
        rows.push_back(
            {"Outage:",
             alert.outage->start + " to " + alert.outage->end + " (" + alert.outage->length + ")",
             true});
    }
    const AlertFacts& facts = alert.facts;
    rows.push_back({"Checks:", facts.flapping});
    rows.push_back({"Note:", facts.note});
    rows.push_back({"Reason:", facts.reason});
    rows.push_back({"Failing since:", facts.failingSince});
    // The ending is added only to a real count; otherwise the row would never be empty and would
    // show without a number.
    rows.push_back({"Failures:", facts.failures.empty() ? "" : facts.failures + " in a row"});
    rows.push_back({"Last answer:", facts.lastAnswer});
    return rows;
}

// address:port as Quorvil's command line takes it, quoted for a shell where it must be.
std::string CommandTarget(const Alert& alert) {
    // A colon within the address means IPv6. The brackets keep its colons apart from the one
    // before the port: "::1" and 80 give "[::1]:80".
    const bool ipv6 = alert.address.find(':') != std::string::npos;
    const std::string target =
        (ipv6 ? "[" + alert.address + "]" : alert.address) + ":" + alert.port;
    if (target.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                 "0123456789.-_:[]%") == std::string::npos) {
        return target;
    }
    std::string quoted = "'";
    for (const char c : target) {
        // Nothing can be escaped inside single quotes, so a quote in the text closes them, adds an
        // escaped quote and opens them again.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string Subject(const Alert& alert) {
    const std::string where = "Quorvil: " + alert.address + ":" + alert.port;
    // An outage marks a recovery and goes before any status, in the same order of cases as in
    // MakeAlertText.
    if (alert.outage) {
        return where + " answers again";
    }
    if (alert.status == FLAPPING_STATUS) {
        std::string subject = where;
        if (!alert.facts.note.empty()) {
            subject += " " + alert.facts.note;
        }
        subject += " is flapping";
        if (!alert.facts.flapping.empty()) {
            subject += " (" + alert.facts.flapping + ")";
        }
        return subject;
    }
    std::string subject = where + " " + alert.status;
    if (!alert.also.empty()) {
        subject += " and " + std::to_string(alert.also.size()) + " more";
    }
    return subject;
}
} // namespace

std::optional<Alert> ParseAlert(std::string_view bytes) {
    std::vector<std::string_view> lines;
    for (std::string_view line : Split(bytes, "\n")) {
        // Accepts CR LF as well as LF line ends. Lines left empty are skipped, so the numbering of
        // the lines below counts only those with text.
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    if (lines.size() < 2) {
        return std::nullopt;
    }
    // A time has no TAB, nor has a port; the status and the address may hold one.
    const auto firstTab = lines[0].find('\t');
    const auto lastTab = lines[1].rfind('\t');
    if (firstTab == std::string_view::npos || lastTab == std::string_view::npos) {
        return std::nullopt;
    }
    // The values follow the order of Alert's members: time, status, address, port, outage, facts,
    // also. Reordering the struct would silently swap texts here, as the first four have the same
    // type.
    Alert alert{Field(lines[0].substr(0, firstTab)),
                Field(lines[0].substr(firstTab + 1)),
                Field(lines[1].substr(0, lastTab)),
                Field(lines[1].substr(lastTab + 1)),
                std::nullopt,
                {},
                {}};
    std::size_t next = 2;
    // Accepted only as the third line. Further down, ReadFactLine does not know the word and the
    // whole message is refused.
    if (lines.size() > 2 && lines[2].starts_with("Outage\t")) {
        const auto fields = Split(lines[2], "\t");
        // The word and three values. Split keeps empty parts, so an empty value still counts as a
        // field.
        if (fields.size() != 4) {
            return std::nullopt;
        }
        alert.outage = Alert::Outage{WithoutControls(fields[1]), WithoutControls(fields[2]),
                                     WithoutControls(fields[3])};
        ++next;
    }
    for (; next < lines.size(); ++next) {
        if (!ReadFactLine(lines[next], alert)) {
            return std::nullopt;
        }
    }
    return alert;
}

MailText MakeAlertText(const Alert& alert) {
    MailText text;
    text.subject = Subject(alert);
    const std::size_t count = alert.also.size() + 1;
    if (alert.outage) {
        text.body = "A service Quorvil watches answers again.\r\n";
    } else if (alert.status == FLAPPING_STATUS) {
        text.body = "A service Quorvil watches fails and answers by turns.\r\n";
    } else if (count > 1) {
        text.body = "Quorvil could not get an answer from " + std::to_string(count) +
                    " services it watches.\r\n";
    } else {
        text.body = "Quorvil could not get an answer from a service it watches.\r\n";
    }
    std::vector<Rows> blocks = {AlertRows(alert)};
    for (const Alert& more : alert.also) {
        blocks.push_back(AlertRows(more));
    }
    // One width for all blocks, so that the values line up through the whole mail and not just
    // within one target.
    std::size_t width = 0;
    for (const Rows& rows : blocks) {
        width = std::max(width, LabelWidth(rows));
    }
    for (const Rows& rows : blocks) {
        text.body += "\r\n" + RowsText(rows, width);
    }
    // A message that tells more comes from a Quorvil that takes these commands.
    if (!alert.facts.any || alert.outage) {
        return text;
    }
    if (alert.status == FLAPPING_STATUS) {
        text.body += "\r\nTo quiet its alarms for a while, snooze it in Quorvil (its row's menu) "
                     "or run:\r\n    quorvil --snooze " +
                     CommandTarget(alert) + " 1h\r\n";
        return text;
    }
    text.body += std::string("\r\nTo stop these mails until ") +
                 (count > 1 ? "a service answers again" : "it answers again") +
                 ", acknowledge it in Quorvil\r\n"
                 "(its row's menu, or Acknowledge all failing in the tray menu) or run:\r\n"
                 "    quorvil --ack " +
                 CommandTarget(alert) + "\r\n";
    for (const Alert& more : alert.also) {
        text.body += "    quorvil --ack " + CommandTarget(more) + "\r\n";
    }
    return text;
}

MailText MakeTestText(const std::string& hostName) {
    MailText text;
    text.subject = "Quorvil: test mail from Postvane";
    text.body = "This is a test mail from Postvane on " + WithoutControls(hostName) +
                ".\r\n"
                "Alert mails about services that do not answer will reach you this way.\r\n";
    return text;
}

std::string HeaderField(std::string_view name, std::string_view utf8) {
    std::string clean = WithoutControls(utf8, true);
    // Turned into spaces rather than dropped, so that the words on both sides do not run together.
    std::replace(clean.begin(), clean.end(), '\t', ' ');
    const std::string head = std::string(name) + ": ";
    // Text that reads like an encoded word is encoded too, so that it reads back as written.
    if (IsAscii(clean) && clean.find("=?") == std::string::npos) {
        // Null means the text cannot be folded within the limit, for example because of one very
        // long word. It is then encoded below, since encoded words can be cut between any two
        // characters.
        if (auto folded = FoldPlain(head, clean, false)) {
            return *folded + "\r\n";
        }
    }
    std::string field = head;
    // The first encoded word shares its line with the field name. For "Subject: " the width is 69,
    // which holds 42 bytes: 56 + 12 = 68 characters, 77 with the name.
    std::size_t width = MAX_HEADER_LINE - head.size();
    for (std::size_t at = 0; at < clean.size();) {
        // At least 20, so that a long field name still leaves room for 6 bytes, more than the
        // longest UTF-8 character. Utf8Prefix returns at least one byte here, so the loop always
        // advances.
        const std::size_t bytes = Utf8Prefix(clean, at, std::max<std::size_t>(width, 20));
        if (at > 0) {
            // The space marks a continuation line. Readers drop blanks between neighbouring
            // encoded words, so it does not show up in the text.
            field += "\r\n ";
        }
        field += EncodedWord(std::string_view(clean).substr(at, bytes));
        at += bytes;
        width = MAX_ENCODED_WORD;
    }
    return field + "\r\n";
}

std::string AddressField(std::string_view name, std::string_view addresses) {
    const std::string clean = WithoutControls(addresses);
    const auto folded = FoldPlain(std::string(name) + ": ", clean, true);
    // When folding would leave a line of blanks only, the field goes out unfolded rather than
    // being lost.
    return (folded ? *folded : std::string(name) + ": " + clean) + "\r\n";
}

EncodedBody EncodeBody(std::string_view body) {
    bool plain = IsAscii(body);
    for (std::size_t start = 0; plain && start < body.size();) {
        // find returns npos, the largest value, when no line break follows, so min makes the end
        // of the body the end of the last line.
        const std::size_t end = std::min(body.find("\r\n", start), body.size());
        plain = end - start <= MAX_7BIT_LINE;
        start = end + 2;
    }
    if (plain) {
        return {"7bit", std::string(body)};
    }
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t start = 0; start < body.size();) {
        const std::size_t found = body.find("\r\n", start);
        const std::size_t end = std::min(found, body.size());
        std::size_t column = 0;
        for (std::size_t i = start; i < end; ++i) {
            const unsigned char c = static_cast<unsigned char>(body[i]);
            const bool lastOnLine = i + 1 == end;
            std::string piece;
            // A blank at the end of a line is encoded because mail servers may strip it. "=" is
            // encoded because it starts an escape, and so is a CR or LF that is not part of a CR
            // LF pair.
            if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lastOnLine)) {
                piece = static_cast<char>(c);
            } else {
                // The high and the low four bits, each as one hex digit: 0xC3 gives 12 and 3, thus
                // "=C3". The three characters form one piece, so a soft break never splits them.
                piece = {'=', HEX[c >> 4], HEX[c & 15]};
            }
            // A soft line break ("=" at the end) keeps each line within 76 characters.
            if (column + piece.size() > MAX_QP_LINE - 1) {
                out += "=\r\n";
                column = 0;
            }
            out += piece;
            column += piece.size();
        }
        // The last line had no line break, so none is added.
        if (found == std::string_view::npos) {
            break;
        }
        out += "\r\n";
        start = found + 2;
    }
    return {"quoted-printable", out};
}

std::string ComposeMail(const MailSettings& settings, const MailText& text, std::time_t now,
                        const std::string& uniquePart) {
    char date[64] = "";
    std::tm local{};
    if (localtime_r(&now, &local)) {
        // Day and month names in English whatever the locale, as mail wants them.
        static const char* const DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        char rest[40];
        // Only numbers are left to strftime, as these do not change with the locale; %z gives the
        // offset from UTC, such as +0900.
        std::strftime(rest, sizeof rest, "%Y %H:%M:%S %z", &local);
        std::snprintf(date, sizeof date, "%s, %02d %s %s", DAYS[local.tm_wday], local.tm_mday,
                      MONTHS[local.tm_mon], rest);
    }
    std::string to;
    for (const auto& address : settings.to) {
        // The space after the comma matters: FoldPlain can break a line only at a space.
        to += (to.empty() ? "" : ", ") + address;
    }
    std::string mail;
    mail += "Date: " + std::string(date) + "\r\n";
    // The time counts whole seconds, so two mails composed in the same second differ only through
    // uniquePart.
    mail += "Message-ID: <" + uniquePart + "." + std::to_string(now) + "@" +
            DomainOf(settings.from) + ">\r\n";
    mail += AddressField("From", "Quorvil <" + settings.from + ">");
    mail += AddressField("To", to);
    mail += HeaderField("Subject", text.subject);
    // Encoded before its header is written, because the outcome decides what
    // Content-Transfer-Encoding says.
    const EncodedBody body = EncodeBody(text.body);
    mail += "MIME-Version: 1.0\r\n";
    mail += "Content-Type: text/plain; charset=UTF-8\r\n";
    mail += "Content-Transfer-Encoding: " + body.encoding + "\r\n";
    // The empty line ends the headers; a header added after it would become part of the body.
    mail += "\r\n";
    mail += body.text;
    return mail;
}
