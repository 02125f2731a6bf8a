/*
 * Takes a mail from settings to outcome for the file exchange, the command-line test and the
 * window. Each sending path ends in SendMailNow, which checks the settings, finds the password,
 * composes the mail and hands it to SendSmtp. RunExchange turns the resulting SendOutcome into the
 * reply file and the exit status, so the reply comes last. RunSetPassword stands apart: it writes
 * the keyring entry that SendMailNow later reads under the same Account().
 */
#include "Postvane.h"

#include "Keyring.h"
#include "PasswordPrompt.h"

#include "platform/AtomicFile.h"

#include <QString>

#include <fcntl.h>
#include <iostream>
#include <random>
#include <sstream>
#include <unistd.h>

namespace {
std::string UniquePart() {
    std::random_device random;
    std::ostringstream hex;
    hex << std::hex << random() << random();
    return hex.str();
}

// In place, not by renaming a new file over it: Quorvil holds the reply file locked while it
// waits, which keeps it from the start-up sweep of another instance.
bool WriteReply(const std::string& path, const std::string& text) {
    // Quorvil made the file before starting us; when it is gone, Quorvil has stopped waiting.
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = WriteAll(fd, text);
    ::fsync(fd);
    // close() stands first so that the descriptor is released even when the writing failed; either
    // failure makes the reply count as not written.
    return ::close(fd) == 0 && written;
}

std::string HostName() {
    // The array starts as all zeros and gethostname() is given 255 of its 256 bytes, so the name
    // is terminated even when it is cut short.
    char name[256] = "";
    ::gethostname(name, sizeof name - 1);
    return name;
}
} // namespace

SendOutcome SendMailNow(const MailSettings& settings, const MailText& text,
                        const std::optional<std::string>& given) {
    if (const std::string problem = CheckMailSettings(settings); !problem.empty()) {
        return {false, problem};
    }
    std::string password;
    // A given password is taken even when empty, and the keyring is then not asked. With neither a
    // given one nor a user, the password stays empty.
    if (given) {
        password = *given;
    } else if (!settings.user.empty()) {
        const KeyringAnswer key = ReadSecret(settings.Account());
        if (!key.ok) {
            return {false, "no password for " + settings.Account() + ": " + key.error};
        }
        password = key.secret;
    }
    return SendSmtp(settings, password,
                    ComposeMail(settings, text, std::time(nullptr), UniquePart()));
}

std::string ReplyText(const SendOutcome& outcome) {
    if (outcome.sent) {
        return "Send OK\r\nEnd\r\n";
    }
    std::string reason = WithoutControls(outcome.reason);
    // A reason must never read as success.
    for (auto at = reason.find("Send OK"); at != std::string::npos; at = reason.find("Send OK")) {
        // Both texts are seven characters long and the new one no longer matches, so the search
        // from the start comes to an end.
        reason.replace(at, 7, "Send-OK");
    }
    if (reason.empty()) {
        reason = "mail not sent";
    }
    const std::string shortReason =
        reason.starts_with(NOT_SENT) ? reason.substr(NOT_SENT.size()) : reason;
    // With NOT_SENT as "mail not sent: ", the reason "mail not sent: timed out" gives three lines:
    // that text, then "Reason", a TAB and "timed out", then "End".
    return reason + "\r\n" + REPLY_REASON + shortReason + "\r\nEnd\r\n";
}

int RunExchange(const QString& iniPath, const std::string& messageFile,
                const std::string& replyFile) {
    std::string bytes;
    SendOutcome outcome;
    if (!ReadWholeFile(messageFile, bytes)) {
        outcome.reason = "the message file cannot be read";
    } else if (const auto alert = ParseAlert(bytes)) {
        const LoadedMailSettings loaded = LoadMailSettings(iniPath);
        outcome = loaded.problems.empty() ? SendMailNow(loaded.settings, MakeAlertText(*alert))
                                          : SendOutcome{false, loaded.Problems()};
    } else {
        outcome.reason = "the message file is not an alert from Quorvil";
    }
    // && binds tighter than ?:, so the status is 0 only when the reply was written and the mail
    // went out; a failed sending still gets its reply.
    return WriteReply(replyFile, ReplyText(outcome)) && outcome.sent ? 0 : 1;
}

SendOutcome SendTestMail(const MailSettings& settings, const std::optional<std::string>& password) {
    return SendMailNow(settings, MakeTestText(HostName()), password);
}

int RunTestMail(const QString& iniPath, std::ostream& out) {
    const LoadedMailSettings loaded = LoadMailSettings(iniPath);
    const SendOutcome outcome = loaded.problems.empty() ? SendTestMail(loaded.settings)
                                                        : SendOutcome{false, loaded.Problems()};
    out << (outcome.sent ? "test mail sent" : WithoutControls(outcome.reason)) << std::endl;
    return outcome.sent ? 0 : 1;
}

int RunSetPassword(const QString& iniPath, int inputFd, std::ostream& out) {
    const MailSettings settings = LoadMailSettings(iniPath).settings;
    if (settings.user.empty() || settings.host.empty()) {
        out << "set host and user in " << iniPath.toStdString() << " first" << std::endl;
        return 1;
    }
    const auto password = ReadPasswordLine(inputFd, "Password for " + settings.Account() + ": ");
    if (!password) {
        out << "no password given on standard input" << std::endl;
        return 1;
    }
    const KeyringAnswer stored = WriteSecret(settings.Account(), *password);
    out << (stored.ok ? "password stored in the system keyring for " + settings.Account()
                      : "password not stored: " + stored.error)
        << std::endl;
    return stored.ok ? 0 : 1;
}
