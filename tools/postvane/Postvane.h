#pragma once

#include "AlertMail.h"
#include "MailSettings.h"
#include "SmtpSender.h"

#include <iosfwd>
#include <optional>
#include <string>

class QString;

// Sends one mail with these settings. With a user set, the password is the one given, or else
// the one in the keyring.
SendOutcome SendMailNow(const MailSettings& settings, const MailText& text,
                        const std::optional<std::string>& password = std::nullopt);

// The test mail of the window and of --test-mail, naming this machine.
SendOutcome SendTestMail(const MailSettings& settings,
                         const std::optional<std::string>& password = std::nullopt);

// The reply file's text: "Send OK" when the mail went out; otherwise the reason on one line,
// then "Reason", a TAB and the reason without "mail not sent: " (read by Quorvil, ignored by
// readers that look only for "Send OK" and "End"); then "End". Each line with CR LF.
inline constexpr const char* REPLY_REASON = "Reason\t";
std::string ReplyText(const SendOutcome& outcome);

// The exchange with Quorvil: reads the message file, sends the alert, and only then writes the
// reply file (both names relative to the working folder), which it never creates: once Quorvil
// has stopped waiting and removed it, nobody reads it. Returns the exit status.
int RunExchange(const QString& iniPath, const std::string& messageFile,
                const std::string& replyFile);

// "Postvane --test-mail": the window's test mail, its outcome in one line.
int RunTestMail(const QString& iniPath, std::ostream& out);

// "Postvane --set-password": one line from the input into the keyring for the ini's account;
// at a terminal it asks for it and does not show the typing.
int RunSetPassword(const QString& iniPath, int inputFd, std::ostream& out);
