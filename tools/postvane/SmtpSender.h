#pragma once

#include "MailSettings.h"

#include <string>
#include <string_view>

// How a reason begins when the server exchange itself failed.
inline constexpr std::string_view NOT_SENT = "mail not sent: ";
// The connection, with the server's greeting and the login, gets no more than this.
inline constexpr int CONNECT_LIMIT_SECONDS = 15;

struct SendOutcome {
    bool sent = false;
    std::string reason; // why not, in one line
};

// Hands one message to the mail server by SMTP: plain, STARTTLS or TLS as the settings say,
// the server's certificate verified unless they turn that off, a login when a user is set.
// The whole exchange ends within the settings' time-out.
SendOutcome SendSmtp(const MailSettings& settings, const std::string& password,
                     const std::string& message);
