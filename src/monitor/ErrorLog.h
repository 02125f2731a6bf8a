#pragma once

#include "monitor/MailExchange.h"
#include "targets/TargetInfo.h"

#include <string>
#include <string_view>

inline constexpr std::string_view MAIL_NOTE_SENT = "[Send mail success]";
inline constexpr std::string_view MAIL_NOTE_FAILED = "[Send mail error]";
// A gathered alert mail that no longer had this failure to tell of; the reason follows.
inline constexpr std::string_view MAIL_NOTE_LEFT_OUT = "[Mail left out]";
// A recovery mail's notes: on a line that begins "OK", never taken for a failure's.
inline constexpr std::string_view RECOVERY_NOTE_SENT = "[Recovery mail success]";
inline constexpr std::string_view RECOVERY_NOTE_FAILED = "[Recovery mail error]";

// error_log.txt of the program folder.
std::string GetErrorLogPath(std::string_view programFolder);

// "NG", the time, address ":" port "/ " note, then TAB and the failure's reason when a check
// with expectations failed them ("HTTP 503, expected 200-399"), then TAB and the mail note when
// a mail was tried, then a space and the mail's reason when one is given, and CR LF. Nothing
// is quoted or escaped; reasons are put on one line (control characters dropped, a TAB a
// space).
std::string MakeErrorLogLine(int dateFormat, Time64 time, const TargetInfo& target,
                             std::string_view mailNote, std::string_view mailReason = {},
                             std::string_view failure = {});
// The same after a mail exchange: "[Send mail success]", or "[Send mail error]" and why.
//   NG 12/16/2026 14:02'00 127.0.0.1:8080/ web front	[Send mail error] Login denied (server reply
//   535)
std::string MakeErrorLogLine(int dateFormat, Time64 time, const TargetInfo& target,
                             const MailOutcome& mail, std::string_view failure = {});

// A recovery mail's line: "OK", the time, address ":" port "/ " note, TAB, then
// "[Recovery mail success]", or "[Recovery mail error]" and why; CR LF.
//   OK 12/16/2026 14:05'00 127.0.0.1:8080/ web front	[Recovery mail success]
std::string MakeRecoveryLogLine(int dateFormat, Time64 time, const TargetInfo& target,
                                const MailOutcome& mail);

// Appends the line, the file open only meanwhile; false when it could not.
bool AppendErrorLog(const std::string& path, std::string_view line);
