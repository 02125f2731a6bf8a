#pragma once

#include "MailSettings.h"

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// What Quorvil asks to be told: line 1 the time TAB the status, line 2 the address TAB the port.
struct Alert {
    std::string time;
    std::string status;
    std::string address;
    std::string port;
};

// Null when the text is not such a message. Control characters (line breaks included) are
// dropped from every field, so nothing in the file can reach the mail's header as a line.
std::optional<Alert> ParseAlert(std::string_view bytes);

// Text without control characters.
std::string WithoutControls(std::string_view text);

struct MailText {
    std::string subject;
    std::string body; // lines ended by CR LF
};

MailText MakeAlertText(const Alert& alert);
MailText MakeTestText(const std::string& hostName);

// A header value: as it is when plain ASCII, otherwise one RFC 2047 encoded word (UTF-8).
std::string EncodeHeaderValue(std::string_view utf8);

// The whole message as it goes to the server: Date, Message-ID, From, To, Subject, MIME
// headers declaring UTF-8, a blank line, the body. CR LF line ends.
std::string ComposeMail(const MailSettings& settings, const MailText& text, std::time_t now,
                        const std::string& uniquePart);
