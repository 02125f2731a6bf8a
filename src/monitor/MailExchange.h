#pragma once

#include "platform/Process.h"
#include "platform/TempFiles.h"
#include "targets/TargetInfo.h"

#include <functional>
#include <optional>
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

// What a mail tells besides the specified lines. Each goes into the message file on a line of
// its own after them ("Reason" TAB "refused"), only when it is known; Postvane reads such lines
// only when they are there.
struct MailFacts {
    std::string reason; // why its last check failed: "refused", "no answer within 10 s"
    Time64 failingSince = TIME_NEVER; // its first failure in a row
    int failuresInRow = 0;            // 0: not told
    Time64 lastAnswer = TIME_NEVER;   // its last answer before them; TIME_NEVER: none known
};

// The alert with its facts: the two lines above, then the target's note (when it has one) and
// the facts. time is the time of the result the mail is about.
std::string MakeMailMessage(int dateFormat, Time64 time, const TargetInfo& target,
                            const MailFacts& facts);

// A word that the target answers again: line 1 time TAB "Answers again", line 2 as above,
// line 3 "Outage" TAB its start TAB its end TAB its length in words.
inline constexpr const char* RECOVERY_STATUS = "Answers again";
std::string MakeRecoveryMessage(int dateFormat, Time64 now, const TargetInfo& target,
                                Time64 outageStart, const std::string& outageLength);
// The same, the note and the facts of the outage after line 3.
std::string MakeRecoveryMessage(int dateFormat, Time64 now, const TargetInfo& target,
                                Time64 outageStart, const std::string& outageLength,
                                const MailFacts& facts);

// A target that fails and answers by turns: line 1 time TAB "Flapping", line 2 as above, then
// "Flapping" TAB how it did (AlertPolicy's words: "answered 5 of its last 10 checks"), the note
// and the facts. Postvane's subject reads
// "Quorvil: 127.0.0.1:8080 web front is flapping (answered 5 of its last 10 checks)".
inline constexpr const char* FLAPPING_STATUS = "Flapping";
std::string MakeFlappingMessage(int dateFormat, Time64 time, const TargetInfo& target,
                                const std::string& words, const MailFacts& facts);

// Alert mails due together, sent as one: the first as MakeMailMessage makes it, then for each
// further one "Also" TAB its time TAB address TAB port and its note and facts. Postvane's
// subject names the first and "and N more". A single item gives MakeMailMessage's text.
struct MailItem {
    TargetInfo target;
    Time64 time = 0; // of its result
    MailFacts facts;
};
std::string MakeGatheredMessage(int dateFormat, const std::vector<MailItem>& items);

// The reply read as text (CR LF as one line feed) is complete when it ends with "End" and one
// more character; it reports success when it holds "Send OK".
bool IsReplyComplete(std::string_view reply);
bool ReplyReportsSent(std::string_view reply);
// Why a complete reply without "Send OK" did not send: its line "Reason" TAB text (Postvane's),
// else its first line, else that the mail program gave none. One line of at most
// MAX_REASON_BYTES, without control characters.
std::string ReplyReason(std::string_view reply);
inline constexpr std::size_t MAX_REASON_BYTES = 300;
// Text from another program made fit for one line of a log: control characters dropped (a TAB
// becomes a space), blanks at the ends trimmed, cut to MAX_REASON_BYTES without splitting a
// UTF-8 character.
std::string OneLineReason(std::string_view text);

// How an exchange ended: one of the results above and, unless the mail was sent, why in one
// line: the mail program's reason ("Login denied (server reply 535)") or the exchange's own
// ("no reply from Postvane within 120 s").
struct MailOutcome {
    int result = MAIL_ERR_TIMEOUT;
    std::string reason;
    bool Sent() const { return result == MAIL_OK; }
};

// One exchange taken a step at a time, so that nothing waits for it: Begin makes the message
// and reply files and starts the mail program, then each Poll (MAIL_POLL_MS apart) reads the
// reply, until one of them gives the outcome. Both files are gone once it is given, and on
// destruction, and a mail program that has not given its complete reply by then is ended.
class MailSteps {
public:
    MailSteps() = default;
    ~MailSteps();
    MailSteps(const MailSteps&) = delete;
    MailSteps& operator=(const MailSteps&) = delete;

    // The outcome when the exchange could not begin; none once the mail program runs.
    std::optional<MailOutcome> Begin(const MailSetup& setup, const std::string& message);
    // One look at the reply; the outcome once there is one.
    std::optional<MailOutcome> Poll();
    // The program ends before the reply came.
    MailOutcome Abandon();

private:
    MailOutcome Failed(int result, std::string reason);
    void Finish();

    std::string m_name;
    // Declared in this order, the reply file goes first on every way out.
    TempFile m_message;
    TempFile m_reply;
    StartedProgram m_program;
    bool m_launched = false;
    bool m_replied = false;
    bool m_over = false;
    int m_polls = 0;
    int m_allowance = MAIL_FAILED_OPENS_ALLOWED;
};

// One exchange: message and reply files made in the folder, the mail program started with
// their names, the reply polled once a second. Both files are gone on every way out, and a
// mail program that has not given its complete reply by then is ended: nothing of the exchange
// outlives it.
MailOutcome ExchangeMail(const MailSetup& setup, const std::string& message);
// The same, the result alone.
int SendMail(const MailSetup& setup, const TargetInfo& target, int dateFormat);
int SendMailMessage(const MailSetup& setup, const std::string& message);
