/*
 * Builds the lines of the error log and appends them to its file. The public line makers differ
 * only in the leading word and the mail note they choose; LogLine lays out the fields for them
 * all, and AppendErrorLog writes a finished line as it is given.
 */
#include "monitor/ErrorLog.h"

#include "platform/AtomicFile.h"
#include "platform/PathText.h"
#include "targets/TimeText.h"

#include <fcntl.h>
#include <unistd.h>

namespace {
std::string LogLine(std::string_view word, int dateFormat, Time64 time, const TargetInfo& target,
                    std::string_view mailNote, std::string_view mailReason,
                    std::string_view failure = {}) {
    std::string line(word);
    line += ' ';
    line += FormatTime(dateFormat, time);
    line += ' ';
    line += target.m_address;
    line += ':';
    line += target.m_port;
    line += "/ ";
    line += target.m_note;
    // The failure's reason comes before the mail note, each behind its own TAB; one that is empty
    // after cleaning leaves no TAB behind.
    if (const std::string why = OneLineReason(failure); !why.empty()) {
        line += '\t';
        line += why;
    }
    // Without a note the mail reason is dropped too, as it only explains the note.
    if (!mailNote.empty()) {
        line += '\t';
        line += mailNote;
        // The reason comes from another program: it must not break the line.
        if (const std::string reason = OneLineReason(mailReason); !reason.empty()) {
            line += ' ';
            line += reason;
        }
    }
    line += "\r\n";
    return line;
}
} // namespace

std::string GetErrorLogPath(std::string_view programFolder) {
    return JoinPath(programFolder, "error_log.txt");
}

std::string MakeErrorLogLine(int dateFormat, Time64 time, const TargetInfo& target,
                             std::string_view mailNote, std::string_view mailReason,
                             std::string_view failure) {
    return LogLine("NG", dateFormat, time, target, mailNote, mailReason, failure);
}

std::string MakeErrorLogLine(int dateFormat, Time64 time, const TargetInfo& target,
                             const MailOutcome& mail, std::string_view failure) {
    // A sent mail passes no reason, so nothing follows its note.
    return mail.Sent()
               ? MakeErrorLogLine(dateFormat, time, target, MAIL_NOTE_SENT, {}, failure)
               : MakeErrorLogLine(dateFormat, time, target, MAIL_NOTE_FAILED, mail.reason, failure);
}

std::string MakeRecoveryLogLine(int dateFormat, Time64 time, const TargetInfo& target,
                                const MailOutcome& mail) {
    return mail.Sent() ? LogLine("OK", dateFormat, time, target, RECOVERY_NOTE_SENT, {})
                       : LogLine("OK", dateFormat, time, target, RECOVERY_NOTE_FAILED, mail.reason);
}

bool AppendErrorLog(const std::string& path, std::string_view line) {
    // O_APPEND puts the write at the file's current end even if another process has added to it,
    // and O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    // Appended whole, with the file open only for this line.
    const bool ok = WriteAll(fd, line);
    // The close stands first so that it also runs after a failed write; an error from either one
    // makes the result false.
    return ::close(fd) == 0 && ok;
}
