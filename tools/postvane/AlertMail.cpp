#include "AlertMail.h"

#include <QByteArray>

#include <algorithm>
#include <utility>

namespace {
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
    while (text.size() - at > MAX_HEADER_LINE - column) {
        const std::size_t firstWord = text.find_first_not_of(' ', at);
        std::size_t fold = text.rfind(' ', at + (MAX_HEADER_LINE - column));
        // The line must keep something besides blanks.
        if (firstWord == std::string_view::npos) {
            return std::nullopt;
        }
        if (fold == std::string_view::npos || fold <= firstWord) {
            if (!overlongAllowed) {
                return std::nullopt;
            }
            fold = text.find(' ', firstWord);
            if (fold == std::string_view::npos) {
                break;
            }
        }
        out.append(text.substr(at, fold - at));
        out += "\r\n";
        column = 0;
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
    const std::size_t room = (width - std::string_view("=?UTF-8?B?"
                                                       "?=")
                                          .size()) /
                             4 * 3;
    std::size_t end = at;
    while (end < text.size()) {
        std::size_t next = end + 1;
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
    for (const unsigned char c : text) {
        if ((c >= 0x20 && c != 0x7F) || (keepTabs && c == '\t')) {
            clean += static_cast<char>(c);
        }
    }
    return clean;
}

std::optional<Alert> ParseAlert(std::string_view bytes) {
    std::vector<std::string_view> lines;
    for (std::string_view line : Split(bytes, "\n")) {
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    if (lines.size() != 2 && lines.size() != 3) {
        return std::nullopt;
    }
    std::optional<Alert::Outage> outage;
    if (lines.size() == 3) {
        const auto fields = Split(lines[2], "\t");
        if (fields.size() != 4 || fields[0] != "Outage") {
            return std::nullopt;
        }
        outage = Alert::Outage{WithoutControls(fields[1]), WithoutControls(fields[2]),
                               WithoutControls(fields[3])};
    }
    // A time has no TAB, nor has a port; the status and the address may hold one.
    const auto firstTab = lines[0].find('\t');
    const auto lastTab = lines[1].rfind('\t');
    if (firstTab == std::string_view::npos || lastTab == std::string_view::npos) {
        return std::nullopt;
    }
    auto field = [](std::string_view text) { return WithoutControls(text, true); };
    return Alert{field(lines[0].substr(0, firstTab)), field(lines[0].substr(firstTab + 1)),
                 field(lines[1].substr(0, lastTab)), field(lines[1].substr(lastTab + 1)),
                 std::move(outage)};
}

MailText MakeAlertText(const Alert& alert) {
    MailText text;
    if (alert.outage) {
        text.subject = "Quorvil: " + alert.address + ":" + alert.port + " answers again";
        text.body = "A service Quorvil watches answers again.\r\n"
                    "\r\n"
                    "Time:     " +
                    alert.time + "\r\n" + "Address:  " + alert.address + "\r\n" +
                    "Port:     " + alert.port + "\r\n" + "Status:   " + alert.status + "\r\n" +
                    "Outage:   " + alert.outage->start + " to " + alert.outage->end + " (" +
                    alert.outage->length + ")\r\n";
        return text;
    }
    text.subject = "Quorvil: " + alert.address + ":" + alert.port + " " + alert.status;
    text.body = "Quorvil could not get an answer from a service it watches.\r\n"
                "\r\n"
                "Time:     " +
                alert.time +
                "\r\n"
                "Address:  " +
                alert.address +
                "\r\n"
                "Port:     " +
                alert.port +
                "\r\n"
                "Status:   " +
                alert.status + "\r\n";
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
    std::replace(clean.begin(), clean.end(), '\t', ' ');
    const std::string head = std::string(name) + ": ";
    // Text that reads like an encoded word is encoded too, so that it reads back as written.
    if (IsAscii(clean) && clean.find("=?") == std::string::npos) {
        if (auto folded = FoldPlain(head, clean, false)) {
            return *folded + "\r\n";
        }
    }
    std::string field = head;
    std::size_t width = MAX_HEADER_LINE - head.size();
    for (std::size_t at = 0; at < clean.size();) {
        const std::size_t bytes = Utf8Prefix(clean, at, std::max<std::size_t>(width, 20));
        if (at > 0) {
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
    return (folded ? *folded : std::string(name) + ": " + clean) + "\r\n";
}

EncodedBody EncodeBody(std::string_view body) {
    bool plain = IsAscii(body);
    for (std::size_t start = 0; plain && start < body.size();) {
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
            if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lastOnLine)) {
                piece = static_cast<char>(c);
            } else {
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
        std::strftime(rest, sizeof rest, "%Y %H:%M:%S %z", &local);
        std::snprintf(date, sizeof date, "%s, %02d %s %s", DAYS[local.tm_wday], local.tm_mday,
                      MONTHS[local.tm_mon], rest);
    }
    std::string to;
    for (const auto& address : settings.to) {
        to += (to.empty() ? "" : ", ") + address;
    }
    std::string mail;
    mail += "Date: " + std::string(date) + "\r\n";
    mail += "Message-ID: <" + uniquePart + "." + std::to_string(now) + "@" +
            DomainOf(settings.from) + ">\r\n";
    mail += AddressField("From", "Quorvil <" + settings.from + ">");
    mail += AddressField("To", to);
    mail += HeaderField("Subject", text.subject);
    const EncodedBody body = EncodeBody(text.body);
    mail += "MIME-Version: 1.0\r\n";
    mail += "Content-Type: text/plain; charset=UTF-8\r\n";
    mail += "Content-Transfer-Encoding: " + body.encoding + "\r\n";
    mail += "\r\n";
    mail += body.text;
    return mail;
}
