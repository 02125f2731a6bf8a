#pragma once

#include "platform/Process.h"
#include "targets/TargetInfo.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Results of one mail exchange with the mail program.
inline constexpr int MAIL_OK = 0;            // a complete reply holding "Send OK"
inline constexpr int MAIL_ERR_WRITE = 10;    // the message file could not be written
inline constexpr int MAIL_ERR_LAUNCH = 20;   // the mail program could not be started
inline constexpr int MAIL_ERR_REPLY = 30;    // the reply file failed to open a sixth time
inline constexpr int MAIL_ERR_TIMEOUT = 100; // no complete reply in time, or one without "Send OK"

inline constexpr int MAIL_POLLS = 120;
inline constexpr unsigned MAIL_POLL_MS = 1000;
inline constexpr int MAIL_FAILED_OPENS_ALLOWED = 5;

// Waits ms milliseconds while the program goes on; false when the program is ending.
using MailWait = std::function<bool(unsigned ms)>;
// Starts a program with arguments in a working folder without waiting.
using ProgramLauncher =
    std::function<Launch(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& folder)>;

struct MailSetup {
    std::string folder;  // where the exchange files live: the mail program's working folder
    std::string program; // full path of the mail program
    MailWait wait;
    ProgramLauncher launch;
    std::function<Time64()> now;
};

// The two lines of the message file: time TAB "Response Failure", address TAB port; CR LF.
std::string MakeMailMessage(int dateFormat, Time64 now, const TargetInfo& target);

// A word that the target answers again: line 1 time TAB "Answers again", line 2 as above,
// line 3 "Outage" TAB its start TAB its end TAB its length in words.
inline constexpr const char* RECOVERY_STATUS = "Answers again";
std::string MakeRecoveryMessage(int dateFormat, Time64 now, const TargetInfo& target,
                                Time64 outageStart, const std::string& outageLength);

// The reply read as text (CR LF as one line feed) is complete when it ends with "End" and one
// more character; it reports success when it holds "Send OK".
bool IsReplyComplete(std::string_view reply);
bool ReplyReportsSent(std::string_view reply);

// One exchange: message and reply files made in the folder, the mail program started with
// their names, the reply polled once a second. Both files are gone on every way out, and a
// mail program that has not given its complete reply by then is ended: nothing of the exchange
// outlives it.
int SendMail(const MailSetup& setup, const TargetInfo& target, int dateFormat);
// The same with a message of any kind.
int SendMailMessage(const MailSetup& setup, const std::string& message);
