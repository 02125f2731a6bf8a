#include "AlertMail.h"

#include <QByteArray>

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

std::string DomainOf(const std::string& address) {
    const auto at = address.rfind('@');
    return at == std::string::npos ? std::string("localhost") : address.substr(at + 1);
}
} // namespace

std::string WithoutControls(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (const unsigned char c : text) {
        if (c >= 0x20 && c != 0x7F) {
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
    if (lines.size() != 2) {
        return std::nullopt;
    }
    const auto first = Split(lines[0], "\t");
    const auto second = Split(lines[1], "\t");
    if (first.size() != 2 || second.size() != 2) {
        return std::nullopt;
    }
    return Alert{WithoutControls(first[0]), WithoutControls(first[1]), WithoutControls(second[0]),
                 WithoutControls(second[1])};
}

MailText MakeAlertText(const Alert& alert) {
    MailText text;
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

std::string EncodeHeaderValue(std::string_view utf8) {
    const std::string clean = WithoutControls(utf8);
    if (IsAscii(clean)) {
        return clean;
    }
    return "=?UTF-8?B?" +
           QByteArray(clean.data(), static_cast<qsizetype>(clean.size())).toBase64().toStdString() +
           "?=";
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
    mail += "From: Quorvil <" + settings.from + ">\r\n";
    mail += "To: " + to + "\r\n";
    mail += "Subject: " + EncodeHeaderValue(text.subject) + "\r\n";
    mail += "MIME-Version: 1.0\r\n";
    mail += "Content-Type: text/plain; charset=UTF-8\r\n";
    mail += "Content-Transfer-Encoding: 8bit\r\n";
    mail += "\r\n";
    mail += text.body;
    return mail;
}
