/*
 * Loads, saves and checks the mail settings kept in the "smtp" group of an INI file.
 * LoadMailSettings does not stop at a bad value: it notes a problem for the user and reads on, so
 * all of them can be shown together. Missing values are no problem there; CheckMailSettings
 * refuses an empty host, sender or recipient list. Both use HostAdvice and IsPlainAddress, so they
 * judge a value alike.
 */
#include "MailSettings.h"

#include <QSettings>
#include <QStringList>

#include <arpa/inet.h>

#include <algorithm>
#include <optional>

namespace {
std::string Text(const QSettings& ini, const char* key) {
    // A value with commas reads back as a list; it is one text here. What this process saved
    // reads back as saved, a number as a number.
    const QVariant value = ini.value(QString::fromLatin1(key));
    // QSettings splits an unquoted value at its commas, so a list of recipients arrives as several
    // texts and is joined again here.
    const QString text = value.typeId() == QMetaType::QStringList
                             ? value.toStringList().join(QStringLiteral(","))
                             : value.toString();
    return text.trimmed().toStdString();
}

// Digits with an optional minus sign; a number too large to hold saturates.
std::optional<long long> WholeNumber(const std::string& text) {
    const bool negative = text.starts_with('-');
    const std::string digits = negative ? text.substr(1) : text;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    long long value = 0;
    for (const char c : digits) {
        // Capped after each digit, so the next step stays far below the limit of long long however
        // many digits follow. 99999999999 gives 1000000000, which callers then find out of range
        // or clamp.
        value = std::min(value * 10 + (c - '0'), 1'000'000'000LL);
    }
    return negative ? -value : value;
}

std::vector<std::string> SplitAddresses(const std::string& list) {
    std::vector<std::string> addresses;
    std::size_t start = 0;
    // When no comma is left, comma is the size of the list and start becomes one more, which ends
    // the loop.
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        std::string one = list.substr(start, comma - start);
        // For a part of blanks only, find_first_not_of returns npos and everything is erased; the
        // next line then gets npos + 1 = 0 and erases nothing more. Thus "x, ,y" gives two
        // addresses.
        one.erase(0, one.find_first_not_of(" \t"));
        one.erase(one.find_last_not_of(" \t") + 1);
        if (!one.empty()) {
            addresses.push_back(one);
        }
        start = comma + 1;
    }
    return addresses;
}
} // namespace

std::string SecurityName(Security security) {
    switch (security) {
    case Security::NONE:
        return "none";
    case Security::TLS:
        return "tls";
    default:
        return "starttls";
    }
}

int DefaultPort(Security security) {
    switch (security) {
    case Security::NONE:
        return 25;
    case Security::TLS:
        return 465;
    default:
        return 587;
    }
}

LoadedMailSettings LoadMailSettings(const QString& iniPath) {
    LoadedMailSettings loaded;
    MailSettings& settings = loaded.settings;
    QSettings ini(iniPath, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("smtp"));
    auto refuse = [&loaded](const char* key, const std::string& value, const std::string& advice) {
        loaded.problems.push_back(std::string(key) + "=" + value + " in " + SETTINGS_FILE + ": " +
                                  advice);
    };
    settings.host = Text(ini, "host");
    // An empty host gets no advice here and so is not reported as a problem.
    if (const std::string advice = HostAdvice(settings.host); !advice.empty()) {
        refuse("host", settings.host, advice);
    }

    const std::string security = Text(ini, "security");
    const std::string lower = QString::fromStdString(security).toLower().toStdString();
    if (lower == "none") {
        settings.security = Security::NONE;
    } else if (lower == "tls") {
        settings.security = Security::TLS;
    } else if (!lower.empty() && lower != "starttls") {
        // The unknown word is reported, and security keeps the value it had by default.
        refuse("security", security, "use none, starttls or tls");
    }

    const std::string port = Text(ini, "port");
    const auto portNumber = WholeNumber(port);
    // Must come after security is read, as the default depends on it. A port that is refused below
    // leaves this default in place: "tls" with port 70000 gives 465 and a problem.
    settings.port = DefaultPort(settings.security);
    if (portNumber && *portNumber >= 1 && *portNumber <= 65535) {
        settings.port = static_cast<int>(*portNumber);
    } else if (!port.empty()) {
        refuse("port", port, "use a whole number from 1 to 65535");
    }

    const std::string verify = Text(ini, "verify_certificate");
    // Only these exact lower-case words turn the check off. A missing or misspelt value leaves it
    // on.
    settings.verifyCertificate = !(verify == "false" || verify == "0" || verify == "no");
    settings.caFile = Text(ini, "ca_file");
    settings.user = Text(ini, "user");

    settings.from = Text(ini, "from");
    if (!settings.from.empty() && !IsPlainAddress(settings.from)) {
        refuse("from", settings.from, "use one plain mail address, such as quorvil@example.org");
    }
    const std::string to = Text(ini, "to");
    settings.to = SplitAddresses(to);
    for (const auto& address : settings.to) {
        if (!IsPlainAddress(address)) {
            refuse("to", to,
                   address + " is not a plain mail address; separate addresses with commas");
            // The message quotes the whole list, so one is enough even when several addresses are
            // bad. All of them stay in settings.to.
            break;
        }
    }

    const std::string timeout = Text(ini, "timeout_seconds");
    const auto seconds = WholeNumber(timeout);
    // A positive number outside the limits is moved to the nearest one without a problem. Zero, a
    // negative number or other text is reported and leaves the default.
    if (seconds && *seconds > 0) {
        settings.timeoutSeconds = static_cast<int>(
            std::clamp<long long>(*seconds, MIN_TIMEOUT_SECONDS, MAX_TIMEOUT_SECONDS));
    } else if (!timeout.empty()) {
        refuse("timeout_seconds", timeout,
               "use a whole number of seconds from " + std::to_string(MIN_TIMEOUT_SECONDS) +
                   " to " + std::to_string(MAX_TIMEOUT_SECONDS));
    }
    return loaded;
}

std::string LoadedMailSettings::Problems() const {
    std::string line;
    for (const auto& problem : problems) {
        line += (line.empty() ? "" : "; ") + problem;
    }
    return line;
}

bool SaveMailSettings(const QString& iniPath, const MailSettings& settings) {
    QSettings ini(iniPath, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("smtp"));
    auto set = [&ini](const char* key, const QVariant& value) {
        ini.setValue(QString::fromLatin1(key), value);
    };
    set("host", QString::fromStdString(settings.host));
    set("port", settings.port);
    set("security", QString::fromStdString(SecurityName(settings.security)));
    set("verify_certificate", settings.verifyCertificate);
    set("ca_file", QString::fromStdString(settings.caFile));
    set("user", QString::fromStdString(settings.user));
    set("from", QString::fromStdString(settings.from));
    std::string to;
    for (const auto& address : settings.to) {
        // LoadMailSettings trims the blanks around each address, so the list reads back the same.
        to += (to.empty() ? "" : ", ") + address;
    }
    set("to", QString::fromStdString(to));
    set("timeout_seconds", settings.timeoutSeconds);
    ini.endGroup();
    // Writes the file now. Otherwise that would happen only later, and status() could not yet tell
    // of a failed write.
    ini.sync();
    return ini.status() == QSettings::NoError;
}

bool IsPlainAddress(const std::string& address) {
    const auto at = address.find('@');
    // There must be text on both sides of the "@"; a missing one, or one at either end, is
    // refused.
    if (at == std::string::npos || at == 0 || at + 1 >= address.size()) {
        return false;
    }
    for (const unsigned char c : address) {
        // These characters would end the <...> around the sender, split a list of recipients or
        // start a quoted part or a comment in a mail header. Bytes above 0x7F pass, as c is
        // unsigned.
        if (c <= ' ' || c == 0x7F || c == '<' || c == '>' || c == '"' || c == ',' || c == ';' ||
            c == '(' || c == ')' || c == '\\') {
            return false;
        }
    }
    return true;
}

// Returns the first reason why no mail can be sent, or an empty text when there is none.
std::string CheckMailSettings(const MailSettings& settings) {
    if (settings.host.empty()) {
        return "no mail server (host) is set in Postvane.ini";
    }
    if (const std::string advice = HostAdvice(settings.host); !advice.empty()) {
        return "the mail server (host) " + settings.host + " cannot be used: " + advice;
    }
    if (!IsPlainAddress(settings.from)) {
        return "the sender (from) is not a mail address";
    }
    if (settings.to.empty()) {
        return "no recipient (to) is set in Postvane.ini";
    }
    for (const auto& address : settings.to) {
        if (!IsPlainAddress(address)) {
            return "a recipient (to) is not a mail address: " + address;
        }
    }
    return {};
}

bool IsIpv6Address(const std::string& text) {
    unsigned char bytes[16];
    // inet_pton does not take a zone, so "fe80::1%eth0" is checked as "fe80::1". Without a "%",
    // find returns npos and substr keeps the whole text.
    const std::string bare = text.substr(0, text.find('%'));
    return text.find(':') != std::string::npos && inet_pton(AF_INET6, bare.c_str(), bytes) == 1;
}

std::string HostAdvice(const std::string& host) {
    if (host.empty() || IsIpv6Address(host)) {
        return {};
    }
    // One character cannot be both brackets, so the size is at least 2 here and the subtraction
    // below cannot wrap around.
    if (host.front() == '[' && host.back() == ']' &&
        IsIpv6Address(host.substr(1, host.size() - 2))) {
        return "write the IPv6 address without brackets";
    }
    // The server's URL is made of the host and the port: a port here would be taken for part
    // of an IPv6 address.
    if (const auto colon = host.rfind(':'); colon != std::string::npos) {
        const std::string port = host.substr(colon + 1);
        if (!port.empty() && port.find_first_not_of("0123456789") == std::string::npos) {
            return "give the server alone, and its port as port=" + port;
        }
        return "give a host name or an address alone; the port goes in port=";
    }
    for (const unsigned char c : host) {
        if (c <= ' ' || c == '/' || c == '@' || c == '[' || c == ']' || c == 0x7F) {
            return "give a host name or an address alone, such as smtp.example.org";
        }
    }
    return {};
}
