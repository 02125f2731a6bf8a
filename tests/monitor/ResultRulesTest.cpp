/*
 * Checks how a finished check changes a target and what is then reported about it.
 * UpdateTargetResult turns a result code into status, times and the mail countdown; IsMailDue,
 * IsFailing and the summary then read those fields, so the cases build a target, update it and
 * look at both. Every time derives from the fixed NOW, which lets due times and log lines be
 * compared exactly. The ErrorLog cases compare whole lines byte for byte, down to trailing spaces
 * and CRLF, and one of them reads them back from a file in a temporary folder.
 */
#include "monitor/ResultRules.h"
#include "monitor/ErrorLog.h"

#include "../TestFolder.h"

#include <gtest/gtest.h>

namespace {
constexpr Time64 NOW = 1709802302; // 2024-03-07 09:05:02 UTC

// The defaults of -1 leave a target without a mail counter, so cases about status alone never have
// a mail due.
TargetInfo With(int status, int prev, int counter = -1, int remaining = -1) {
    TargetInfo t;
    t.m_status = status;
    t.m_prevStatus = prev;
    t.m_mailCounter = counter;
    t.m_mailRemaining = remaining;
    return t;
}
} // namespace

TEST(ResultRules, UpdateRecordsTimesStatusAndCountsDownToAMail) {
    TargetInfo t = With(STATUS_PENDING, STATUS_OK, 3, 3);
    t.m_interval = 5;
    UpdateTargetResult(t, 7, NOW);
    EXPECT_EQ(t.m_updateTime, NOW);
    // The interval counts minutes: 5 * 60 = 300 seconds after the check.
    EXPECT_EQ(t.m_nextUpdate, NOW + 300);
    EXPECT_EQ(t.m_status, STATUS_NG);
    // The previous status is whatever stood before the update, here the pending mark and not the
    // OK before it.
    EXPECT_EQ(t.m_prevStatus, STATUS_PENDING);
    EXPECT_EQ(t.m_mailRemaining, 2);
    EXPECT_FALSE(IsMailDue(t));
    // Codes 255 and 1 count as failures just as 7 did, so the countdown goes 3, 2, 1, 0.
    UpdateTargetResult(t, 255, NOW);
    UpdateTargetResult(t, 1, NOW);
    EXPECT_EQ(t.m_mailRemaining, 0);
    EXPECT_TRUE(IsMailDue(t)); // the third failure in a row
    UpdateTargetResult(t, 1, NOW);
    EXPECT_EQ(t.m_mailRemaining, 0); // a failed mail is tried again at the next failure
    EXPECT_TRUE(IsMailDue(t));
    UpdateTargetResult(t, 0, NOW);
    EXPECT_EQ(t.m_status, STATUS_OK);
    EXPECT_EQ(t.m_prevStatus, STATUS_NG);
    EXPECT_EQ(t.m_mailRemaining, 3); // a success starts the count again
    EXPECT_FALSE(IsMailDue(t));
}

TEST(ResultRules, NoMailWithoutACounterAndIntervalEdgeCases) {
    // With a counter of 0 the remaining count is 0 from the start, yet no mail is due: a count of
    // 0 matters only when the counter is positive. Failures must leave both values untouched
    // rather than count further down.
    for (int counter : {0, -1}) {
        TargetInfo t = With(STATUS_PENDING, STATUS_PENDING, counter, counter);
        for (int i = 0; i < 5; ++i) {
            UpdateTargetResult(t, 1, NOW);
            EXPECT_FALSE(IsMailDue(t)) << counter;
        }
        EXPECT_EQ(t.m_mailRemaining, counter);
    }
    TargetInfo t;
    t.m_interval = 0; // due again at the first tick after the clock has moved on
    UpdateTargetResult(t, 0, NOW);
    EXPECT_EQ(t.m_nextUpdate, NOW);
    t.m_interval = 4294967291u; // "-5" in the file: the seconds wrap as a 32-bit product
    UpdateTargetResult(t, 0, NOW);
    // 4294967291 is 2^32 - 5, so the product wraps to 2^32 - 300 = 4294966996 seconds. It is added
    // as an unsigned number, which puts the next check far in the future, not 300 seconds in the
    // past.
    EXPECT_EQ(t.m_nextUpdate, NOW + static_cast<std::uint32_t>(4294967291u * 60u));
}

TEST(ResultRules, FailingCountAndSummary) {
    TargetList targets;
    EXPECT_EQ(MakeStatusSummary(targets), "No Error");
    const std::pair<TargetInfo, bool> cases[] = {
        {With(STATUS_NG, STATUS_OK), true},       {With(STATUS_PENDING, STATUS_NG), true},
        {With(STATUS_PENDING, STATUS_OK), false}, {With(STATUS_PENDING, STATUS_PENDING), false},
        {With(STATUS_OK, STATUS_NG), false},
    };
    // A pending target keeps the verdict of its last check, so one being checked again after a
    // failure still counts as failing. That makes two of the five: NG, and pending after NG.
    for (const auto& [t, failing] : cases) {
        EXPECT_EQ(IsFailing(t), failing) << t.m_status << "/" << t.m_prevStatus;
        targets.push_back(t);
    }
    EXPECT_EQ(CountFailingTargets(targets), 2);
    EXPECT_EQ(MakeStatusSummary(targets), "2 Response Failure");
}

TEST(ResultRules, FindTargetMatchesTheFirstByExactAddressAndPort) {
    TargetList targets;
    for (auto [address, port] :
         {std::pair{"Host", "80"}, {"host", "80"}, {"host", "80"}, {"host", "080"}}) {
        TargetInfo& t = targets.emplace_back();
        t.m_address = address;
        t.m_port = port;
    }
    // Entries 1 and 2 are identical, and the lower index wins. Case, a trailing space and a
    // leading zero in the port all make a difference, and -1 means no match.
    EXPECT_EQ(FindTarget(targets, "host", "80"), 1);
    EXPECT_EQ(FindTarget(targets, "Host", "80"), 0);
    EXPECT_EQ(FindTarget(targets, "host", "080"), 3);
    EXPECT_EQ(FindTarget(targets, "host ", "80"), -1);
    EXPECT_EQ(FindTarget(targets, "host", "8"), -1);
}

TEST(ErrorLog, LinesAreAppendedExactly) {
    TestFolder folder;
    TargetInfo t;
    t.m_address = "svc.test";
    t.m_port = "80";
    const std::string path = GetErrorLogPath(folder.Path());
    EXPECT_EQ(path, folder.File("error_log.txt"));
    // With an empty note the space after the slash stays, so the line ends in a space before its
    // CRLF.
    ASSERT_TRUE(AppendErrorLog(path, MakeErrorLogLine(0, NOW, t, "")));
    t.m_note = "web \"front\"";
    // The first argument picks the date order: 0 puts the year first, 1 the month, 2 the day.
    // Quotes in the note are written unescaped.
    ASSERT_TRUE(AppendErrorLog(path, MakeErrorLogLine(2, NOW, t, MAIL_NOTE_SENT)));
    ASSERT_TRUE(AppendErrorLog(path, MakeErrorLogLine(1, NOW, t, MAIL_NOTE_FAILED)));
    EXPECT_EQ(folder.Read("error_log.txt"),
              "NG 2024/03/07 09:05'02 svc.test:80/ \r\n"
              "NG 07/03/2024 09:05'02 svc.test:80/ web \"front\"\t[Send mail success]\r\n"
              "NG 03/07/2024 09:05'02 svc.test:80/ web \"front\"\t[Send mail error]\r\n");
    // A missing folder is not created; the append reports false.
    EXPECT_FALSE(AppendErrorLog(folder.File("missing/error_log.txt"), "x"));
}

// Why a mail failed follows its note; a recovery mail has a line of its own that begins "OK",
// so that nothing reading the "NG" lines counts it. A reason cannot break the line.
TEST(ErrorLog, MailReasonsAndRecoveryLines) {
    TargetInfo t;
    t.m_address = "127.0.0.1";
    t.m_port = "8080";
    t.m_note = "web front";
    const MailOutcome sent{MAIL_OK, {}};
    const MailOutcome denied{MAIL_ERR_TIMEOUT, "Login denied (server reply 535)"};
    // CR and LF are dropped while the TAB becomes a space, hence "twolines and a TAB" in the
    // expected line.
    const MailOutcome broken{MAIL_ERR_TIMEOUT, "two\r\nlines\tand a TAB"};
    const struct {
        std::string line;
        const char* want;
    } cases[] = {
        {MakeErrorLogLine(1, NOW, t, sent),
         "NG 03/07/2024 09:05'02 127.0.0.1:8080/ web front\t[Send mail success]\r\n"},
        {MakeErrorLogLine(1, NOW, t, denied), "NG 03/07/2024 09:05'02 127.0.0.1:8080/ web "
                                              "front\t[Send mail error] Login denied (server "
                                              "reply 535)\r\n"},
        {MakeErrorLogLine(1, NOW, t, broken),
         "NG 03/07/2024 09:05'02 127.0.0.1:8080/ web front\t[Send mail error] twolines and a "
         "TAB\r\n"},
        {MakeErrorLogLine(1, NOW, t, "", "no mail, no reason"),
         "NG 03/07/2024 09:05'02 127.0.0.1:8080/ web front\r\n"},
        {MakeRecoveryLogLine(1, NOW, t, sent),
         "OK 03/07/2024 09:05'02 127.0.0.1:8080/ web front\t[Recovery mail success]\r\n"},
        {MakeRecoveryLogLine(1, NOW, t, denied), "OK 03/07/2024 09:05'02 127.0.0.1:8080/ web "
                                                 "front\t[Recovery mail error] Login denied "
                                                 "(server reply 535)\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.line, c.want);
    }
}
