#pragma once

#include "AlertMail.h"
#include "MailSettings.h"
#include "SmtpSender.h"

#include <iosfwd>
#include <string>

class QString;

// Sends one mail with these settings, the password taken from the keyring when a user is set.
SendOutcome SendMailNow(const MailSettings& settings, const MailText& text);

// The test mail of the window and of --test-mail, naming this machine.
SendOutcome SendTestMail(const MailSettings& settings);

// The reply file's text: "Send OK" when the mail went out, otherwise the reason, on one line;
// then "End", each with a line end.
std::string ReplyText(const SendOutcome& outcome);

// The exchange with Quorvil: reads the message file, sends the alert, and only then writes the
// reply file (both names relative to the working folder). Returns the exit status.
int RunExchange(const QString& iniPath, const std::string& messageFile,
                const std::string& replyFile);

// "Postvane --test-mail": the window's test mail, its outcome in one line.
int RunTestMail(const QString& iniPath, std::ostream& out);

// "Postvane --set-password": one line from the input into the keyring for the ini's account.
int RunSetPassword(const QString& iniPath, std::istream& in, std::ostream& out);
