/*
 * Turns targets and their check expectations into the texts of a form and back, and judges what is
 * typed in between. Several targets are folded into one set of texts, where a field they differ in
 * becomes AS_IS; the two Apply functions skip such a field, so each target keeps its own value.
 * The Correct functions hand back a replacement text, the Refuse functions a message that is empty
 * when the text may be stored. Applying reports no error, so texts are to be refused before they
 * are applied.
 */
#include "targets/PropertyTexts.h"

#include "targets/SettingsFile.h"
#include "targets/TextServices.h"

#include <charconv>
#include <unistd.h>

std::string GetIntervalText(const TargetInfo& target) {
    // The unsigned interval shows as a signed number, as it always did.
    return FormatText("%d", static_cast<int>(target.m_interval));
}

// A counter of -1 or 0 shows as "1", the lowest value CorrectMailCounterText leaves alone; whether
// mail is wanted at all is told by sendMail.
std::string GetMailCounterText(const TargetInfo& target) {
    return target.m_mailCounter <= 0 ? std::string("1") : FormatText("%d", target.m_mailCounter);
}

// The first target fills the texts and the rest are only compared with them. A field that became
// AS_IS stays so: ports "80", "443", "80" end as AS_IS.
PropertyTexts FillFromSelection(const TargetList& selection) {
    PropertyTexts texts;
    if (selection.empty()) {
        return texts;
    }
    const TargetInfo& first = selection.front();
    texts.address = first.m_address;
    texts.port = first.m_port;
    texts.note = first.m_note;
    texts.interval = GetIntervalText(first);
    texts.sendMail = first.m_mailCounter > 0;
    texts.mailCounter = GetMailCounterText(first);
    auto compare = [](std::string& text, const std::string& other) {
        if (text != AS_IS && text != other) {
            text = AS_IS;
        }
    };
    for (std::size_t i = 1; i < selection.size(); ++i) {
        const TargetInfo& other = selection[i];
        compare(texts.address, other.m_address);
        compare(texts.port, other.m_port);
        compare(texts.note, other.m_note);
        compare(texts.interval, GetIntervalText(other));
        // A bool has no room for AS_IS, so counters 5 and 0 give false.
        if (texts.sendMail != (other.m_mailCounter > 0)) {
            texts.sendMail = false;
        }
        compare(texts.mailCounter, GetMailCounterText(other));
        if (texts.address == AS_IS && texts.port == AS_IS && texts.note == AS_IS &&
            texts.interval == AS_IS && texts.mailCounter == AS_IS) {
            break;
        }
    }
    return texts;
}

namespace {
// nullopt means the text may stay. Both replacements must lie within 1 to high: a box that is set
// to one reports a change and is corrected again, which has to end there.
std::optional<std::string> Correct(std::string_view text, int high, const char* aboveHigh) {
    if (text == AS_IS) {
        return std::nullopt;
    }
    const int value = ParseAtoi(text);
    if (value < 1) {
        return std::string("1");
    }
    if (value > high) {
        return std::string(aboveHigh);
    }
    return std::nullopt;
}
} // namespace

// The ceiling and its replacement differ: "20000" stays as typed, while "20001" becomes "10080".
std::optional<std::string> CorrectIntervalText(std::string_view text) {
    return Correct(text, 20000, "10080");
}

std::optional<std::string> CorrectMailCounterText(std::string_view text) {
    return Correct(text, 100, "100");
}

std::string RefuseSettingsText(std::string_view text) {
    if (text.find_first_of("\r\n") != std::string_view::npos) {
        return "No line breaks";
    }
    for (std::size_t at = text.find('"'); at != std::string_view::npos;
         at = text.find('"', at + 1)) {
        // A quote at index 0 has nothing before it, so it is refused before text[at - 1] is read.
        if (at == 0 || text[at - 1] != '\\') {
            return "A double quote needs a backslash before it (\\\")";
        }
    }
    if (text.ends_with('\\')) {
        return "Cannot end with a backslash (\\)";
    }
    return {};
}

// The rules for any settings text come first, then AS_IS and an empty port pass.
std::string RefusePortText(std::string_view text) {
    if (std::string refused = RefuseSettingsText(text); !refused.empty()) {
        return refused;
    }
    if (text == AS_IS || text.empty()) {
        return {};
    }
    const std::string_view digits = text;
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Both tests are needed: from_chars stops at the first character that is no digit, so "80a"
    // gives 80 without an error, and only the end pointer shows the rest. A number too large for
    // int sets the error.
    const bool number = error == std::errc() && end == digits.data() + digits.size();
    return number && value >= 1 && value <= 65535 ? "" : "A port from 1 to 65535";
}

// nullopt means the text is no http or https URL and stays as typed. With the scheme HTTPS and
// "me@host:8443?q#top" after the "://", the result is "https", "host", "8443" and "/?q".
std::optional<AddressUrl> SplitAddressUrl(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    const auto colon = text.find("://");
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    AddressUrl url;
    url.scheme = AsciiLower(text.substr(0, colon));
    if (url.scheme != "http" && url.scheme != "https") {
        return std::nullopt;
    }
    std::string_view rest = text.substr(colon + 3);
    // The authority is cut off before a login is looked for, so an @ in the path or query is not
    // taken for one.
    const auto slash = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, slash);
    if (slash == std::string_view::npos) {
        url.path.push_back('/');
    } else {
        const std::string_view tail = rest.substr(slash);
        if (tail.front() != '/') {
            url.path.push_back('/'); // "?q" is "/?q"
        }
        url.path.append(tail);
    }
    if (const auto fragment = url.path.find('#'); fragment != std::string::npos) {
        url.path.erase(fragment); // never sent to the server
    }
    // The last @ counts, so a password that holds one goes as a whole.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1); // a login in a URL is not the form's to keep
    }
    std::string_view port;
    // An IPv6 address has colons of its own, so its port is looked for only behind the bracket:
    // "[::1]:8080" gives "::1" and "8080".
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        url.host = authority.substr(1, close - 1);
        if (authority.size() > close + 1) {
            if (authority[close + 1] != ':') {
                return std::nullopt;
            }
            port = authority.substr(close + 2);
        }
    } else {
        const auto portColon = authority.rfind(':');
        url.host = authority.substr(0, portColon);
        if (portColon != std::string_view::npos) {
            port = authority.substr(portColon + 1);
        }
    }
    if (url.host.empty()) {
        return std::nullopt;
    }
    // "host" and "host:" both get the scheme's usual port. A port that was given is not checked
    // here; that is left to RefusePortText.
    url.port = port.empty() ? (url.scheme == "https" ? "443" : "80") : std::string(port);
    return url;
}

// AS_IS has no meaning here and would be stored as the address, port or note itself. A mail
// counter text of "-1" makes a target without mail.
TargetInfo MakeTargetFromTexts(const PropertyTexts& texts, Time64 now) {
    TargetInfo target;
    target.m_address = texts.address;
    target.m_port = texts.port;
    target.m_note = texts.note;
    target.m_interval = static_cast<std::uint32_t>(ParseAtoi(texts.interval));
    target.m_mailCounter = ParseAtoi(texts.mailCounter);
    target.m_mailRemaining = target.m_mailCounter;
    target.m_nextUpdate = now;
    return target;
}

// Even when every text is AS_IS, the target goes back to pending and its next update is set to
// now.
void ApplyModifyTexts(TargetInfo& target, const PropertyTexts& texts, Time64 now) {
    auto apply = [](std::string& field, const std::string& text) {
        if (text != AS_IS) {
            field = text;
        }
    };
    apply(target.m_address, texts.address);
    apply(target.m_port, texts.port);
    apply(target.m_note, texts.note);
    if (texts.interval != AS_IS) {
        target.m_interval = static_cast<std::uint32_t>(ParseAtoi(texts.interval));
    }
    // A counter that is given refills the remaining mails, even when the number is the same; AS_IS
    // leaves both as they are.
    if (texts.mailCounter != AS_IS) {
        target.m_mailCounter = ParseAtoi(texts.mailCounter);
        target.m_mailRemaining = target.m_mailCounter;
    }
    target.m_updateTime = TIME_NEVER;
    // Must come before the status is overwritten, or the previous status would be lost.
    target.m_prevStatus = target.m_status;
    target.m_status = STATUS_PENDING;
    target.m_nextUpdate = now;
}

// The limits are those the file is read with, so what the dialog stores is read back as it was.
namespace {
constexpr int SLOW_MS_HIGH = 600000;
constexpr int EXPIRY_WARN_DAYS_HIGH = 3650;

std::optional<int> Number(std::string_view text, int high) {
    // Nine digits make at most 999999999, which fits an int, so the sum below cannot overflow.
    if (text.empty() || text.size() > 9) {
        return std::nullopt;
    }
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value <= high ? std::optional<int>(value) : std::nullopt;
}
} // namespace

CheckTexts GetCheckTexts(const CheckExpectations& e) {
    CheckTexts texts;
    texts.scheme = e.https ? "https" : "http";
    texts.path = e.path;
    texts.method = MethodName(e.method);
    texts.statuses = StatusesText(e.statuses);
    // No limit shows as an empty box, which ApplyCheckTexts turns back into 0.
    texts.slowMs = e.slowMs > 0 ? std::to_string(e.slowMs) : "";
    texts.verify = e.verify;
    texts.authorities = e.authorities;
    texts.pinSha256 = e.pinSha256;
    texts.expiryWarnDays = std::to_string(e.expiryWarnDays);
    return texts;
}

CheckTexts FillChecksFromSelection(const std::vector<CheckExpectations>& expectations) {
    // Without expectations the form shows the defaults of a plain check.
    if (expectations.empty()) {
        return GetCheckTexts({});
    }
    CheckTexts texts = GetCheckTexts(expectations.front());
    auto compare = [](std::string& text, const std::string& other) {
        if (text != AS_IS && text != other) {
            text = AS_IS;
        }
    };
    for (std::size_t i = 1; i < expectations.size(); ++i) {
        const CheckTexts other = GetCheckTexts(expectations[i]);
        compare(texts.scheme, other.scheme);
        compare(texts.path, other.path);
        compare(texts.method, other.method);
        compare(texts.statuses, other.statuses);
        compare(texts.slowMs, other.slowMs);
        // An empty verify stands for AS_IS. Once reset it differs from every later value, and
        // resetting it again changes nothing.
        if (texts.verify != other.verify) {
            texts.verify.reset();
        }
        compare(texts.authorities, other.authorities);
        compare(texts.pinSha256, other.pinSha256);
        compare(texts.expiryWarnDays, other.expiryWarnDays);
    }
    return texts;
}

std::string RefuseCheckText(CheckField field, std::string_view text) {
    if (text == AS_IS) {
        return {};
    }
    switch (field) {
    case CheckField::PATH:
        // A blank or line break would cut the path short in the HTTP request line, and what
        // follows a # is not sent to a server. A query after ? is allowed.
        if (!text.starts_with('/') || text.find_first_of(" \t\r\n#") != std::string_view::npos) {
            return "Begins with / and has no spaces or #";
        }
        return {};
    case CheckField::STATUSES:
        return ParseStatuses(text) ? "" : "Codes 100-599, as 200-399, 404";
    // Empty is accepted as no limit, unlike the days before expiry, which need a number.
    case CheckField::SLOW_MS:
        return text.empty() || Number(text, SLOW_MS_HIGH)
                   ? ""
                   : FormatText("Milliseconds from 0 to %d", SLOW_MS_HIGH);
    case CheckField::AUTHORITIES:
        // The checks run wherever the program was started from: a relative path would move.
        if (text.empty()) {
            return {};
        }
        if (!text.starts_with('/')) {
            return "A full path, beginning with /";
        }
        // access needs a null-terminated text, which a string_view does not promise, hence the
        // copy.
        return ::access(std::string(text).c_str(), R_OK) == 0 ? ""
                                                              : "No such file, or not readable";
    case CheckField::PIN:
        return text.empty() || NormalisePin(text) ? "" : "64 hex digits, colons allowed";
    case CheckField::EXPIRY_WARN_DAYS:
        return Number(text, EXPIRY_WARN_DAYS_HIGH)
                   ? ""
                   : FormatText("Days from 0 to %d", EXPIRY_WARN_DAYS_HIGH);
    }
    return {};
}

// Only fields that are given change. Where a text cannot be read, value_or mostly keeps what the
// target had.
void ApplyCheckTexts(CheckExpectations& e, const CheckTexts& texts) {
    const auto given = [](const std::string& text) { return text != AS_IS; };
    if (given(texts.scheme)) {
        e.https = texts.scheme == "https";
    }
    if (given(texts.path)) {
        e.path = texts.path;
    }
    if (given(texts.method)) {
        e.method = ParseMethod(texts.method).value_or(e.method);
    }
    if (given(texts.statuses)) {
        e.statuses = ParseStatuses(texts.statuses).value_or(e.statuses);
    }
    if (given(texts.slowMs)) {
        // Number gives nullopt for an empty text, so the fallback is 0, no limit, and not the old
        // value.
        e.slowMs = Number(texts.slowMs, SLOW_MS_HIGH).value_or(0);
    }
    if (texts.verify) {
        e.verify = *texts.verify;
    }
    if (given(texts.authorities)) {
        e.authorities = texts.authorities;
    }
    // Empty removes the pin and has to be told apart first: NormalisePin gives nullopt for it, and
    // the fallback would keep the old pin.
    if (given(texts.pinSha256)) {
        e.pinSha256 =
            texts.pinSha256.empty() ? "" : NormalisePin(texts.pinSha256).value_or(e.pinSha256);
    }
    if (given(texts.expiryWarnDays)) {
        e.expiryWarnDays =
            Number(texts.expiryWarnDays, EXPIRY_WARN_DAYS_HIGH).value_or(e.expiryWarnDays);
    }
}
