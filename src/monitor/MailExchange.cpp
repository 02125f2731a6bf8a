/*
 * Writes the texts of alert, recovery and flapping mails and passes them to an external mail
 * program through two temporary files. MailSteps holds one exchange: Begin writes the message and
 * launches the program, Poll is then called at intervals until it returns an outcome, and Abandon
 * ends the wait early. Every ending goes through Finish, which stops a program that has not
 * replied and removes both files. ExchangeMail drives these steps in a blocking loop, and SendMail
 * and SendMailMessage are short ways into it.
 */
#include "monitor/MailExchange.h"

#include "platform/AtomicFile.h"
#include "platform/PathText.h"
#include "platform/TempFiles.h"
#include "targets/TextServices.h"
#include "targets/TimeText.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {
// Turns CR LF into LF and leaves a lone CR alone. IsReplyComplete relies on this, as it expects a
// single character after "End".
std::string AsText(std::string bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            continue;
        }
        text += bytes[i];
    }
    return text;
}

// A value keeps to its line: a line break in it becomes a space.
std::string OnOneLine(std::string text) {
    for (char& c : text) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return text;
}

std::string FactLine(std::string_view word, const std::string& value) {
    return std::string(word) + "\t" + OnOneLine(value) + "\r\n";
}

// Facts that are empty, zero or TIME_NEVER get no line, so a message holds only what is known.
std::string FactLines(int dateFormat, const TargetInfo& target, const MailFacts& facts) {
    std::string lines;
    if (!target.m_note.empty()) {
        lines += FactLine("Note", target.m_note);
    }
    if (!facts.reason.empty()) {
        lines += FactLine("Reason", facts.reason);
    }
    if (facts.failingSince != TIME_NEVER) {
        lines += FactLine("Failing since", FormatTime(dateFormat, facts.failingSince));
    }
    if (facts.failuresInRow > 0) {
        lines += FactLine("Failures", std::to_string(facts.failuresInRow));
    }
    if (facts.lastAnswer != TIME_NEVER) {
        lines += FactLine("Last answer", FormatTime(dateFormat, facts.lastAnswer));
    }
    return lines;
}

std::string FirstLines(int dateFormat, Time64 time, std::string_view status,
                       const TargetInfo& target) {
    return FormatTime(dateFormat, time) + "\t" + std::string(status) + "\r\n" + target.m_address +
           "\t" + target.m_port + "\r\n";
}

} // namespace

std::string MakeMailMessage(int dateFormat, Time64 now, const TargetInfo& target) {
    return FirstLines(dateFormat, now, LoadResString(110), target);
}

// The facts follow the plain message, so its first two lines are the same with or without them.
std::string MakeMailMessage(int dateFormat, Time64 time, const TargetInfo& target,
                            const MailFacts& facts) {
    return MakeMailMessage(dateFormat, time, target) + FactLines(dateFormat, target, facts);
}

std::string MakeRecoveryMessage(int dateFormat, Time64 now, const TargetInfo& target,
                                Time64 outageStart, const std::string& outageLength) {
    // The recovery time appears twice: on the first line as the message's time and here as the end
    // of the outage, between its start and its length.
    return FirstLines(dateFormat, now, RECOVERY_STATUS, target) + "Outage\t" +
           FormatTime(dateFormat, outageStart) + "\t" + FormatTime(dateFormat, now) + "\t" +
           outageLength + "\r\n";
}

std::string MakeRecoveryMessage(int dateFormat, Time64 now, const TargetInfo& target,
                                Time64 outageStart, const std::string& outageLength,
                                const MailFacts& facts) {
    return MakeRecoveryMessage(dateFormat, now, target, outageStart, outageLength) +
           FactLines(dateFormat, target, facts);
}

std::string MakeFlappingMessage(int dateFormat, Time64 time, const TargetInfo& target,
                                const std::string& words, const MailFacts& facts) {
    return FirstLines(dateFormat, time, FLAPPING_STATUS, target) +
           FactLine(FLAPPING_STATUS, words) + FactLines(dateFormat, target, facts);
}

std::string MakeGatheredMessage(int dateFormat, const std::vector<MailItem>& items) {
    if (items.empty()) {
        return {};
    }
    // The first item is a complete single alert, so a gathered mail begins just like an ordinary
    // one; each further item adds an "Also" line with time, address and port, then its own facts.
    std::string message =
        MakeMailMessage(dateFormat, items[0].time, items[0].target, items[0].facts);
    for (std::size_t i = 1; i < items.size(); ++i) {
        const MailItem& item = items[i];
        message += "Also\t" + FormatTime(dateFormat, item.time) + "\t" +
                   OnOneLine(item.target.m_address) + "\t" + OnOneLine(item.target.m_port) +
                   "\r\n" + FactLines(dateFormat, item.target, item.facts);
    }
    return message;
}

std::string OneLineReason(std::string_view text) {
    std::string clean;
    // Read as unsigned so that UTF-8 bytes from 0x80 up pass the test below; as signed chars they
    // would be negative and be dropped. A line break vanishes without a space: "a", LF, "b"
    // becomes "ab".
    for (const unsigned char c : text) {
        if (c == '\t') {
            clean += ' ';
        } else if (c >= 0x20 && c != 0x7F) {
            clean += static_cast<char>(c);
        }
    }
    const auto first = clean.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    clean = clean.substr(first, clean.find_last_not_of(' ') - first + 1);
    if (clean.size() > MAX_REASON_BYTES) {
        std::size_t cut = MAX_REASON_BYTES;
        // Steps back while the first byte to be cut off is a UTF-8 continuation byte, so no
        // character is split: a three-byte one starting at MAX_REASON_BYTES - 1 goes entirely.
        while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        clean.resize(cut);
    }
    return clean;
}

bool IsReplyComplete(std::string_view reply) {
    // The last four characters must be "End" and one more, with something before them: "Send OK",
    // LF, "End", LF is 12 long and has "End" at 8, while "End" and LF alone are too short.
    return reply.size() >= 5 && reply.substr(reply.size() - 4, 3) == "End";
}

bool ReplyReportsSent(std::string_view reply) {
    return reply.find("Send OK") != std::string_view::npos;
}

std::string ReplyReason(std::string_view reply) {
    // The fallback: the first line with visible text that is neither "End" nor a "Reason" line. It
    // is used only when no "Reason" line has any text.
    std::string_view first;
    for (std::size_t start = 0; start < reply.size();) {
        const std::size_t end = std::min(reply.find('\n', start), reply.size());
        std::string_view line = reply.substr(start, end - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line.starts_with("Reason\t")) {
            // 7 is the length of "Reason" and its TAB. An empty reason is passed over and the
            // search goes on.
            if (std::string reason = OneLineReason(line.substr(7)); !reason.empty()) {
                return reason;
            }
        } else if (first.empty() && line != "End" && !OneLineReason(line).empty()) {
            first = line;
        }
        start = end + 1;
    }
    const std::string reason = OneLineReason(first);
    return reason.empty() ? std::string("the mail program gave no reason") : reason;
}

int SendMail(const MailSetup& setup, const TargetInfo& target, int dateFormat) {
    return SendMailMessage(setup, MakeMailMessage(dateFormat, setup.now(), target));
}

int SendMailMessage(const MailSetup& setup, const std::string& messageText) {
    return ExchangeMail(setup, messageText).result;
}

// The reason is a string of its own by now, so Finish may remove the files it tells of.
MailOutcome MailSteps::Failed(int result, std::string reason) {
    Finish();
    return MailOutcome{result, std::move(reason)};
}

void MailSteps::Finish() {
    // Whatever ends the exchange but a complete reply (which the mail program writes last), it
    // is not to go on sending or writing into files that are gone.
    if (m_launched && !m_replied) {
        m_program.End();
    }
    m_launched = false;
    m_reply.Remove();
    m_message.Remove();
    // Makes a later Poll return at once and keeps the destructor from finishing twice.
    m_over = true;
}

// Returns nothing when the program is running and Poll should follow, or the outcome when the
// exchange has already failed and been cleaned up.
std::optional<MailOutcome> MailSteps::Begin(const MailSetup& setup,
                                            const std::string& messageText) {
    m_name = GetFileNamePart(setup.program);
    m_message = MakeTempFile(setup.folder, "tmp");
    m_reply = MakeTempFile(setup.folder, "tmp");
    if (m_message.Empty() || m_reply.Empty()) {
        // Saved at once, since building the text and removing the files can change errno.
        const int error = errno;
        return Failed(MAIL_ERR_WRITE, setup.folder.empty()
                                          ? std::string("no folder for the mail exchange's files")
                                          : "the mail exchange's files cannot be made in " +
                                                setup.folder + ": " + std::strerror(error));
    }
    // The message must be complete before the program starts reading it; fsync also brings out
    // write errors that show up late.
    if (!WriteAll(m_message.Fd(), messageText) || ::fsync(m_message.Fd()) != 0) {
        const int error = errno;
        return Failed(MAIL_ERR_WRITE,
                      std::string("the message file cannot be written: ") + std::strerror(error));
    }
    // The program gets bare file names, message first and reply second, along with the folder that
    // holds both.
    Launch mailer = setup.launch(
        setup.program, {GetFileNamePart(m_message.Path()), GetFileNamePart(m_reply.Path())},
        setup.folder);
    if (!mailer.started) {
        return Failed(MAIL_ERR_LAUNCH, "the mail program " + setup.program + " cannot be started");
    }
    m_program = std::move(mailer.program);
    m_launched = true;
    return std::nullopt;
}

std::optional<MailOutcome> MailSteps::Poll() {
    if (m_over) {
        return MailOutcome{MAIL_ERR_TIMEOUT, "the mail exchange is over"};
    }
    ++m_polls;
    std::string bytes;
    if (!ReadWholeFile(m_reply.Path(), bytes)) {
        // A reply file that cannot be read is forgiven as many times as m_allowance says, over the
        // whole exchange; the next time fails it. A readable but incomplete reply costs nothing
        // here.
        if (m_allowance == 0) {
            return Failed(MAIL_ERR_REPLY, "the reply file of " + m_name + " cannot be read");
        }
        --m_allowance;
    } else if (const std::string text = AsText(std::move(bytes)); IsReplyComplete(text)) {
        // Set before either ending below, or Finish would stop a program that has done its work.
        m_replied = true;
        if (ReplyReportsSent(text)) {
            Finish();
            return MailOutcome{MAIL_OK, {}};
        }
        // A refusal carries the same result code as silence; only the reason tells them apart.
        return Failed(MAIL_ERR_TIMEOUT, ReplyReason(text));
    }
    // Checked after the read, so a reply that arrives by the last poll still counts.
    if (m_polls >= MAIL_POLLS) {
        return Failed(MAIL_ERR_TIMEOUT, "no reply from " + m_name + " within " +
                                            std::to_string(MAIL_POLLS * MAIL_POLL_MS / 1000) +
                                            " s");
    }
    return std::nullopt;
}

MailOutcome MailSteps::Abandon() {
    // The program is ending: no verdict will be waited for.
    return Failed(MAIL_ERR_TIMEOUT, "Quorvil ended before " + m_name + " replied");
}

MailSteps::~MailSteps() {
    // Covers an owner that drops the exchange midway: the program is stopped and the files go.
    if (!m_over) {
        Finish();
    }
}

MailOutcome ExchangeMail(const MailSetup& setup, const std::string& messageText) {
    MailSteps steps;
    if (auto failed = steps.Begin(setup, messageText)) {
        return *failed;
    }
    for (;;) {
        // Waits before each poll, the first included; false from wait means the program is ending,
        // and the exchange is given up.
        if (!setup.wait(MAIL_POLL_MS)) {
            return steps.Abandon();
        }
        if (auto outcome = steps.Poll()) {
            return *outcome;
        }
    }
}
