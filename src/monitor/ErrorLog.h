#pragma once

#include "targets/TargetInfo.h"

#include <string>
#include <string_view>

inline constexpr std::string_view MAIL_NOTE_SENT = "[Send mail success]";
inline constexpr std::string_view MAIL_NOTE_FAILED = "[Send mail error]";

// error_log.txt of the program folder.
std::string GetErrorLogPath(std::string_view programFolder);

// "NG", the time, address ":" port "/ " note, then TAB and the mail note when a mail was
// tried, and CR LF. Nothing is quoted or escaped.
std::string MakeErrorLogLine(int dateFormat, Time64 now, const TargetInfo& target,
                             std::string_view mailNote);

// Appends the line, the file open only meanwhile; false when it could not.
bool AppendErrorLog(const std::string& path, std::string_view line);
