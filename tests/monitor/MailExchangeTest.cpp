// The exchange with the mail program, against small stand-in programs the test writes.
#include "../TestFolder.h"

#include "monitor/MailExchange.h"
#include "platform/Process.h"
#include "platform/TempFiles.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {
constexpr Time64 NOW = 1709802302; // 2024-03-07 09:05:02 UTC

// A mail program standing in for the real one: a shell script. It keeps what it was given
// (arguments, working folder, message) in given.txt before it does its part.
void WriteStandIn(const TestFolder& folder, const std::string& action) {
    folder.Write("Postvane", "#!/bin/sh\n"
                             "{ echo \"$#|$1|$2|$(pwd)\"; cat \"$1\"; } > given.txt\n" +
                                 action + "\n");
    fs::permissions(folder.File("Postvane"), fs::perms::owner_all);
}

struct ExchangeRun {
    int result = -1;
    std::string reason;
    int waits = 0;
};

// Polls a few milliseconds apart instead of a second, letting events run as the real wait does.
ExchangeRun Exchange(const TestFolder& folder, const TargetInfo& target, int format = 0) {
    ExchangeRun run;
    MailSetup setup;
    setup.folder = folder.Path();
    setup.program = folder.File("Postvane");
    setup.launch = LaunchDetached;
    setup.now = [] { return NOW; };
    setup.wait = [&run](unsigned ms) {
        EXPECT_EQ(ms, 1000u);
        ++run.waits;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        return true;
    };
    const MailOutcome outcome = ExchangeMail(setup, MakeMailMessage(format, NOW, target));
    run.result = outcome.result;
    run.reason = outcome.reason;
    return run;
}

TargetInfo Target() {
    TargetInfo t;
    t.m_address = "db.example.test";
    t.m_port = "5432";
    t.m_note = "not in the mail";
    return t;
}

bool TempFilesLeft(const TestFolder& folder) {
    for (const auto& entry : fs::directory_iterator(folder.Path())) {
        if (IsLeftOverTempName(entry.path().filename().string())) {
            return true;
        }
    }
    return false;
}
} // namespace

TEST(MailReply, CompleteAndSentRules) {
    struct Case {
        const char* reply;
        bool complete, sent;
    };
    const Case cases[] = {
        {"Send OK\nEnd\n", true, true},
        {"End\n", false, false}, // four characters are not enough
        {"x\nEnd\n", true, false},
        {"Send OK\nEnd", false, true}, // no character after End yet
        {"Send OK\n", false, true},
        {"error: refused\nEnd\n", true, false},
        {"prefix Send OK suffix\nEndX", true, true},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsReplyComplete(c.reply), c.complete) << c.reply;
        EXPECT_EQ(ReplyReportsSent(c.reply), c.sent) << c.reply;
    }
}

// Postvane's "Reason" line, else the first line a mail program wrote, on one line of the log.
TEST(MailReply, ReasonOfAReplyWithoutSendOk) {
    const std::string longLine(400, 'x');
    const std::string longUtf8 = std::string(299, 'x') + "\xC3\xA9";
    const struct {
        std::string reply;
        std::string reason;
    } cases[] = {
        {"mail not sent: Login denied (server reply 535)\nReason\tLogin denied (server reply "
         "535)\nEnd\n",
         "Login denied (server reply 535)"},
        {"Reason\t  refused\tby the server \x01\x7f\nEnd\n", "refused by the server"},
        {"login refused\nEnd\n", "login refused"},
        {"\n  \nbusy\nEnd\n", "busy"},
        {"Reason\t\nfirst line\nEnd\n", "first line"},
        {"x\nEnd\n", "x"},
        {"\nEnd\n", "the mail program gave no reason"},
        {longLine + "\nEnd\n", std::string(MAX_REASON_BYTES, 'x')},
        // Cut before a character that would not fit whole.
        {longUtf8 + "\nEnd\n", std::string(299, 'x')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReplyReason(c.reply), c.reason) << c.reply;
    }
}

// The lines after the specified ones: each only when known, none able to break its line, and
// a gathered message of one target the same as that target's own.
TEST(MailExchange, MessagesTellTheFacts) {
    TargetInfo target = Target();
    target.m_note = "B\xC3\xBCro \xE2\x9C\x93 \xC2\xAB"
                    "front\xC2\xBB";
    const MailFacts facts{"refused", NOW - 180, 3, NOW - 240};
    const std::string head = "07/03/2024 09:05'02\tResponse Failure\r\ndb.example.test\t5432\r\n";
    const std::string factLines = "Note\tB\xC3\xBCro \xE2\x9C\x93 \xC2\xAB"
                                  "front\xC2\xBB\r\n"
                                  "Reason\trefused\r\n"
                                  "Failing since\t07/03/2024 09:02'02\r\n"
                                  "Failures\t3\r\n"
                                  "Last answer\t07/03/2024 09:01'02\r\n";
    EXPECT_EQ(MakeMailMessage(2, NOW, target, facts), head + factLines);
    // Nothing known, no note: the specified two lines alone.
    TargetInfo bare = Target();
    bare.m_note.clear();
    EXPECT_EQ(MakeMailMessage(2, NOW, bare, MailFacts{}), MakeMailMessage(2, NOW, bare));
    EXPECT_EQ(MakeRecoveryMessage(2, NOW, target, NOW - 2520, "42 min", facts),
              "07/03/2024 09:05'02\tAnswers again\r\ndb.example.test\t5432\r\n"
              "Outage\t07/03/2024 08:23'02\t07/03/2024 09:05'02\t42 min\r\n" +
                  factLines);
    EXPECT_EQ(MakeFlappingMessage(2, NOW, target, "answered 5 of its last 10 checks",
                                  MailFacts{"refused", TIME_NEVER, 0, TIME_NEVER}),
              "07/03/2024 09:05'02\tFlapping\r\ndb.example.test\t5432\r\n"
              "Flapping\tanswered 5 of its last 10 checks\r\n"
              "Note\tB\xC3\xBCro \xE2\x9C\x93 \xC2\xAB"
              "front\xC2\xBB\r\nReason\trefused\r\n");

    EXPECT_EQ(MakeGatheredMessage(2, {{target, NOW, facts}}), head + factLines);
    TargetInfo second;
    second.m_address = "10.0.0.\r\n7";
    second.m_port = "80";
    second.m_note = "two\nlines";
    EXPECT_EQ(MakeGatheredMessage(
                  2, {{target, NOW, facts},
                      {second, NOW + 5, {"no answer within 10 s", TIME_NEVER, 1, TIME_NEVER}}}),
              head + factLines +
                  "Also\t07/03/2024 09:05'07\t10.0.0.  7\t80\r\n"
                  "Note\ttwo lines\r\nReason\tno answer within 10 s\r\nFailures\t1\r\n");
}

TEST(MailExchange, MessageFileArgumentsAndFolder) {
    TestFolder folder;
    WriteStandIn(folder, "printf 'Send OK\\r\\nEnd\\r\\n' > \"$2\"");
    const ExchangeRun run = Exchange(folder, Target(), 2);
    EXPECT_EQ(run.result, MAIL_OK);
    const std::string given = folder.Read("given.txt");
    const auto bar = given.find('|');
    ASSERT_NE(bar, std::string::npos) << given;
    EXPECT_EQ(given.substr(0, bar), "2");
    const std::string message = given.substr(given.find('\n') + 1);
    EXPECT_EQ(message, "07/03/2024 09:05'02\tResponse Failure\r\ndb.example.test\t5432\r\n");
    // Both names without folder, tmp + hex + .tmp, the first the message, in the working folder.
    const std::string first = given.substr(0, given.find('\n'));
    EXPECT_NE(first.find("|" + folder.Path()), std::string::npos) << first;
    EXPECT_NE(first.find("|tmp"), std::string::npos) << first;
    EXPECT_EQ(first.find("|" + folder.Path() + "/tmp"), std::string::npos) << first;
    EXPECT_FALSE(TempFilesLeft(folder));
}

TEST(MailExchange, RecoveryMessageAddsTheOutageLine) {
    EXPECT_EQ(MakeRecoveryMessage(2, 1709802302, Target(), 1709802302 - 2520, "42 min"),
              "07/03/2024 09:05'02\tAnswers again\r\ndb.example.test\t5432\r\n"
              "Outage\t07/03/2024 08:23'02\t07/03/2024 09:05'02\t42 min\r\n");
}

TEST(MailExchange, ResultCodesAndNothingLeftBehind) {
    struct Case {
        const char* name;
        const char* action; // empty: no program at all
        int result;
        int fewestWaits, mostWaits;
        const char* reason; // how it begins
    };
    const Case cases[] = {
        {"sent", "sleep 0.1; printf 'Send OK\\r\\nEnd\\r\\n' > \"$2\"", MAIL_OK, 1, 119, ""},
        {"refused", "printf 'login refused\\r\\nEnd\\r\\n' > \"$2\"", MAIL_ERR_TIMEOUT, 1, 119,
         "login refused"},
        {"never replies", "exit 0", MAIL_ERR_TIMEOUT, 120, 120,
         "no reply from Postvane within 120 s"},
        {"end without line end", "printf 'Send OK\\r\\nEnd' > \"$2\"", MAIL_ERR_TIMEOUT, 120, 120,
         "no reply from Postvane within 120 s"},
        // Polls that still find the file before the program removes it do not count as
        // failed opens: the sixth failed one ends the wait.
        {"deletes the reply", "rm -f \"$2\"", MAIL_ERR_REPLY, 6, 119,
         "the reply file of Postvane cannot be read"},
        {"missing program", nullptr, MAIL_ERR_LAUNCH, 0, 0, "the mail program /"},
    };
    for (const auto& c : cases) {
        TestFolder folder;
        if (c.action) {
            WriteStandIn(folder, c.action);
        }
        const ExchangeRun run = Exchange(folder, Target());
        EXPECT_EQ(run.result, c.result) << c.name;
        EXPECT_TRUE(run.reason.starts_with(c.reason) && run.reason.empty() == !*c.reason)
            << c.name << ": " << run.reason;
        EXPECT_GE(run.waits, c.fewestWaits) << c.name;
        EXPECT_LE(run.waits, c.mostWaits) << c.name;
        EXPECT_FALSE(TempFilesLeft(folder)) << c.name;
    }
}

TEST(MailExchange, NotExecutableOrNoFolder) {
    TestFolder folder;
    folder.Write("Postvane", "#!/bin/sh\nexit 0\n"); // no execute right
    EXPECT_EQ(Exchange(folder, Target()).result, MAIL_ERR_LAUNCH);
    EXPECT_FALSE(TempFilesLeft(folder));

    MailSetup setup;
    setup.folder = folder.File("missing");
    setup.program = folder.File("Postvane");
    setup.launch = [](auto&&...) { return Launch{true, {}}; };
    setup.wait = [](unsigned) { return true; };
    setup.now = [] { return NOW; };
    EXPECT_EQ(SendMail(setup, Target(), 0), MAIL_ERR_WRITE);
    EXPECT_EQ(ExchangeMail(setup, "x").reason, "the mail exchange's files cannot be made in " +
                                                   setup.folder + ": No such file or directory");
    setup.folder.clear();
    EXPECT_EQ(SendMail(setup, Target(), 0), MAIL_ERR_WRITE);
}

// A mail program that hangs: it keeps its process number in pid.txt, then never replies;
// one that ignores the polite request to end, too.
const char* const HANGS = "echo $$ > pid.txt; exec sleep 60";
const char* const IGNORES_TERM = "trap '' TERM; echo $$ > pid.txt; while :; do sleep 0.1; done";

// Whether the process of that number is gone (or only its exit status is left).
bool Gone(const TestFolder& folder) {
    const std::string pid = folder.Read("pid.txt");
    if (pid.empty()) {
        return false;
    }
    std::ifstream stat("/proc/" + pid.substr(0, pid.find('\n')) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    const auto state = line.find(") ");
    const bool gone = state != std::string::npos && line[state + 2] == 'Z';
    if (!gone) {
        ::kill(std::stoi(pid), SIGKILL); // the test fails; nothing may hold its output open
    }
    return gone;
}

// The program ends while the exchange waits: 100 at once, the mail program ended, its files
// gone.
TEST(MailExchange, EndingProgramStopsWaitingAndTheMailProgram) {
    for (const char* action : {HANGS, IGNORES_TERM}) {
        TestFolder folder;
        WriteStandIn(folder, action);
        MailSetup setup;
        setup.folder = folder.Path();
        setup.program = folder.File("Postvane");
        setup.launch = LaunchDetached;
        setup.now = [] { return NOW; };
        int waits = 0;
        setup.wait = [&](unsigned) {
            // The stand-in is under way before the end comes.
            for (int i = 0; i < 3000 && folder.Read("pid.txt").empty(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return ++waits < 3;
        };
        const auto start = std::chrono::steady_clock::now();
        const MailOutcome outcome = ExchangeMail(setup, MakeMailMessage(0, NOW, Target()));
        EXPECT_EQ(outcome.result, MAIL_ERR_TIMEOUT) << action;
        EXPECT_EQ(outcome.reason, "Quorvil ended before Postvane replied") << action;
        EXPECT_EQ(waits, 3) << action;
        EXPECT_TRUE(Gone(folder)) << action;
        // Well before the stand-in would end by itself (60 s, or never); a busy machine may
        // take some seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << action;
        EXPECT_FALSE(TempFilesLeft(folder)) << action;
    }
}

// After its last poll the exchange ends the mail program that never replied.
TEST(MailExchange, NoReplyInTimeEndsTheMailProgram) {
    TestFolder folder;
    WriteStandIn(folder, HANGS);
    const ExchangeRun run = Exchange(folder, Target());
    EXPECT_EQ(run.result, MAIL_ERR_TIMEOUT);
    EXPECT_EQ(run.waits, MAIL_POLLS);
    EXPECT_TRUE(Gone(folder));
    EXPECT_FALSE(TempFilesLeft(folder));
}
