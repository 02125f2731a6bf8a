// Acknowledgements and snoozes: what they make of each check, and that they last.
#include "../TestFolder.h"

#include "alerts/AlertBook.h"
#include "alerts/AlertWords.h"

#include <gtest/gtest.h>

namespace {
const std::string WEB = TargetKey("127.0.0.1", "8080");
const std::string DB = TargetKey("::1", "5432");
constexpr TimeMs T0 = 1'800'000'000'000;
} // namespace

TEST(AlertBook, AcknowledgedUntilTheFirstAnswerThenLoudAgain) {
    AlertBook book("");
    // Only a failing target can be acknowledged.
    EXPECT_FALSE(book.Acknowledge(WEB, T0, "too early"));
    auto verdict = book.OnResult(WEB, true, T0, T0 + 5, "refused");
    EXPECT_FALSE(verdict.quiet);
    EXPECT_EQ(book.FailureReason(WEB), "refused");
    ASSERT_TRUE(book.Acknowledge(WEB, T0 + 60'000, "on it"));
    ASSERT_NE(book.AcknowledgementOf(WEB), nullptr);
    EXPECT_EQ(book.AcknowledgementOf(WEB)->comment, "on it");
    // Later failures are quiet, and the outage keeps its first start.
    verdict = book.OnResult(WEB, true, T0 + 120'000, T0 + 120'010, "no answer within 10 s");
    EXPECT_TRUE(verdict.quiet);
    EXPECT_EQ(book.FailingSince(WEB), T0);
    EXPECT_FALSE(book.IsQuiet(DB, T0)); // only the one acknowledged
    // The first answer ends the acknowledgement and tells the outage's start.
    verdict = book.OnResult(WEB, false, T0 + 180'000, T0 + 180'010);
    EXPECT_TRUE(verdict.recovered);
    EXPECT_TRUE(verdict.acknowledgeEnded);
    EXPECT_EQ(verdict.outageStartMs, T0);
    EXPECT_EQ(book.AcknowledgementOf(WEB), nullptr);
    EXPECT_FALSE(book.FailingSince(WEB));
    // A new failure is loud again, and a second answer recovers nothing.
    EXPECT_FALSE(book.OnResult(WEB, true, T0 + 240'000, T0 + 240'010).quiet);
    EXPECT_TRUE(book.OnResult(WEB, false, T0 + 300'000, T0 + 300'010).recovered);
    EXPECT_FALSE(book.OnResult(WEB, false, T0 + 360'000, T0 + 360'010).recovered);
}

TEST(AlertBook, SnoozesEndByThemselvesOrEarly) {
    AlertBook book("");
    book.Snooze(WEB, T0 + 15 * MS_PER_MINUTE);
    EXPECT_TRUE(book.OnResult(WEB, true, T0, T0).quiet);
    EXPECT_FALSE(book.OnResult(DB, true, T0, T0).quiet);
    EXPECT_EQ(book.SnoozedUntil(WEB, T0), T0 + 15 * MS_PER_MINUTE);
    // Its end passed: loud again, and dropping it says so once.
    EXPECT_FALSE(book.OnResult(WEB, true, T0, T0 + 15 * MS_PER_MINUTE).quiet);
    EXPECT_EQ(book.DropEndedSnoozes(T0 + 15 * MS_PER_MINUTE).keys, std::vector<std::string>{WEB});
    EXPECT_FALSE(book.DropEndedSnoozes(T0 + 15 * MS_PER_MINUTE).Any());
    // Everything snoozed holds targets that have no snooze of their own, the later end wins,
    // and ending every snooze ends both.
    book.Snooze(WEB, T0 + 4 * MS_PER_HOUR);
    book.SnoozeAll(T0 + MS_PER_HOUR);
    EXPECT_TRUE(book.IsQuiet(DB, T0));
    EXPECT_EQ(book.SnoozedUntil(WEB, T0), T0 + 4 * MS_PER_HOUR);
    EXPECT_EQ(book.SnoozedUntil(DB, T0), T0 + MS_PER_HOUR);
    EXPECT_TRUE(book.EndSnooze(WEB));
    EXPECT_EQ(book.SnoozedUntil(WEB, T0), T0 + MS_PER_HOUR);
    book.EndAllSnoozes();
    EXPECT_FALSE(book.IsQuiet(WEB, T0));
    EXPECT_FALSE(book.IsQuiet(DB, T0));

    // A target deleted (or moved to another address) takes its state along; everything's
    // snooze stays.
    book.OnResult(WEB, true, T0, T0);
    book.Acknowledge(WEB, T0, "");
    book.Snooze(DB, T0 + MS_PER_HOUR);
    book.SnoozeAll(T0 + MS_PER_HOUR);
    book.KeepOnly({DB});
    EXPECT_EQ(book.AcknowledgementOf(WEB), nullptr);
    EXPECT_FALSE(book.FailingSince(WEB));
    EXPECT_EQ(book.SnoozedUntil(DB, T0), T0 + MS_PER_HOUR);
    EXPECT_EQ(book.AllSnoozedUntil(T0), T0 + MS_PER_HOUR);
}

TEST(AlertBook, LastsOverARestartAndADamagedFileIsSaid) {
    TestFolder folder;
    {
        AlertBook book(folder.Path());
        ASSERT_TRUE(book.Load()); // no file yet: nothing said
        book.SetRecoveryMail(true);
        book.OnResult(WEB, true, T0, T0, "refused");
        book.Acknowledge(WEB, T0 + 1000, "disk full, \"ops\" on it\nline two");
        book.MarkMailed(WEB);
        book.OnResult(DB, true, T0, T0, "refused");
        book.Snooze(DB, T0 + MS_PER_HOUR);
        book.SnoozeAll(T0 + 2 * MS_PER_HOUR);
        ASSERT_TRUE(book.Save());
    }
    AlertBook again(folder.Path());
    ASSERT_TRUE(again.Load());
    EXPECT_TRUE(again.RecoveryMail());
    ASSERT_NE(again.AcknowledgementOf(WEB), nullptr);
    EXPECT_EQ(again.AcknowledgementOf(WEB)->atMs, T0 + 1000);
    EXPECT_EQ(again.AcknowledgementOf(WEB)->comment, "disk full, \"ops\" on it\nline two");
    EXPECT_EQ(again.SnoozedUntil(DB, T0), T0 + 2 * MS_PER_HOUR);
    EXPECT_EQ(again.AllSnoozedUntil(T0), T0 + 2 * MS_PER_HOUR);
    EXPECT_EQ(again.FailureReason(DB), "refused");
    const auto verdict = again.OnResult(WEB, false, T0 + 5000, T0 + 5000);
    EXPECT_TRUE(verdict.recovered);
    EXPECT_TRUE(verdict.mailed);
    EXPECT_EQ(verdict.outageStartMs, T0);
}

// A damaged file loses nothing that can still be read: it is kept aside under another name,
// every entry that can be read is restored, and what could not be is counted and said.
TEST(AlertBook, ADamagedFileIsKeptAsideAndWhatCanBeReadIsRestored) {
    const std::string ack =
        R"({"address":"127.0.0.1","port":"8080","atMs":1800000001000,"comment":"on it"})";
    const std::string snooze = R"({"address":"::1","port":"5432","untilMs":1800003600000})";
    const struct {
        const char* what;
        std::string text;
        std::string said; // what the report says after the name it was kept as
        bool acknowledged;
        bool snoozed;
        bool recoveryMail;
    } cases[] = {
        {"garbage", "{ not json", "nothing restored", false, false, false},
        {"empty", "", "nothing restored", false, false, false},
        {"an array at the root", "[" + ack + "]", "nothing restored", false, false, false},
        {"one trailing comma",
         R"({"recoveryMail":true,"acknowledged":[)" + ack + R"(,],"snoozed":[)" + snooze + "]}",
         "1 acknowledgement, 1 snooze restored", true, true, true},
        {"cut short in the second entry",
         R"({"recoveryMail":true,"snoozed":[)" + snooze + R"(],"acknowledged":[)" + ack +
             R"(,{"address":"10.0.0.1","po)",
         "1 acknowledgement, 1 snooze restored, 1 dropped", true, true, true},
        {"a port written as a number",
         R"({"acknowledged":[)" + ack +
             R"(,{"address":"10.0.0.1","port":80,"atMs":1}],"snoozed":[)" + snooze + "]}",
         "1 acknowledgement, 1 snooze restored, 1 dropped", true, true, false},
        {"a time written as text",
         R"({"snoozed":[{"address":"::1","port":"5432","untilMs":"soon"}],"acknowledged":[)" + ack +
             "]}",
         "1 acknowledgement restored, 1 dropped", true, false, false},
    };
    for (const auto& c : cases) {
        TestFolder folder;
        folder.Write(AlertBook::FILE_NAME, c.text);
        AlertBook book(folder.Path());
        const AlertBook::LoadReport report = book.Load();
        EXPECT_FALSE(report) << c.what;
        ASSERT_FALSE(report.keptAs.empty()) << c.what;
        EXPECT_TRUE(report.keptAs.starts_with("Alerts.unreadable-")) << report.keptAs;
        EXPECT_EQ(folder.Read(report.keptAs), c.text) << c.what << ": kept as it was";
        EXPECT_EQ(report.Text(),
                  "Alerts.json could not be read: kept as " + report.keptAs + "; " + c.said)
            << c.what;
        EXPECT_EQ(book.AcknowledgementOf(WEB) != nullptr, c.acknowledged) << c.what;
        EXPECT_EQ(book.SnoozedUntil(DB, T0).has_value(), c.snoozed) << c.what;
        EXPECT_EQ(book.RecoveryMail(), c.recoveryMail) << c.what;
        // What was restored is written anew, and read whole the next time.
        ASSERT_TRUE(book.Save()) << c.what;
        AlertBook again(folder.Path());
        EXPECT_TRUE(again.Load()) << c.what;
        EXPECT_EQ(again.AcknowledgementOf(WEB) != nullptr, c.acknowledged) << c.what;
    }
}

TEST(AlertWords, NameAtMostFiveFailuresThenCountTheRest) {
    std::vector<NamedFailure> failures;
    EXPECT_EQ(FailureLines(failures), "");
    failures.push_back({"127.0.0.1", "8080", "web front", "refused"});
    EXPECT_EQ(FailureLines(failures), "127.0.0.1:8080 web front - refused");
    for (int i = 1; i <= 6; ++i) {
        failures.push_back({"10.0.0." + std::to_string(i), "80", "", "no answer within 10 s"});
    }
    EXPECT_EQ(FailureLines(failures), "127.0.0.1:8080 web front - refused\n"
                                      "10.0.0.1:80 - no answer within 10 s\n"
                                      "10.0.0.2:80 - no answer within 10 s\n"
                                      "10.0.0.3:80 - no answer within 10 s\n"
                                      "10.0.0.4:80 - no answer within 10 s\n"
                                      "and 2 more");
    EXPECT_EQ(RecoveryText("127.0.0.1", "8080", "web front", 42 * MS_PER_MINUTE),
              "127.0.0.1:8080 web front answers again after 42 min");
    EXPECT_EQ(RecoveryText("::1", "80", "", -5), "::1:80 answers again after 0 ms");
}

// A clock set while a snooze runs or an outage lasts: each keeps its real length, also over a
// restart that saw no step.
TEST(AlertBook, AClockSetKeepsEveryLength) {
    TestFolder folder;
    const TimeMs dayAhead = T0 + MS_PER_DAY;
    {
        AlertBook book(folder.Path());
        book.OnResult(WEB, true, dayAhead, dayAhead);
        book.Snooze(DB, dayAhead + MS_PER_HOUR, MS_PER_HOUR);
        book.SnoozeAll(dayAhead + 4 * MS_PER_HOUR, 4 * MS_PER_HOUR);
        // The clock, a day ahead, is put right three minutes later.
        book.ShiftWall(-MS_PER_DAY);
        EXPECT_EQ(book.FailingSince(WEB), T0);
        EXPECT_EQ(book.SnoozedUntil(DB, T0 + 3 * MS_PER_MINUTE), T0 + 4 * MS_PER_HOUR);
        EXPECT_EQ(*book.AllSnoozedUntil(T0), T0 + 4 * MS_PER_HOUR);
        const auto verdict =
            book.OnResult(WEB, false, T0 + 3 * MS_PER_MINUTE, T0 + 3 * MS_PER_MINUTE);
        EXPECT_EQ(T0 + 3 * MS_PER_MINUTE - verdict.outageStartMs, 3 * MS_PER_MINUTE);
        // Set again while the program is not running: the next start sees no step.
        book.EndAllSnoozes();
        book.Snooze(DB, dayAhead + MS_PER_HOUR, MS_PER_HOUR);
        ASSERT_TRUE(book.Save());
    }
    AlertBook book(folder.Path());
    ASSERT_TRUE(book.Load());
    EXPECT_TRUE(book.RebaseSnoozes(T0 + 10 * MS_PER_MINUTE));
    EXPECT_EQ(book.SnoozedUntil(DB, T0 + 10 * MS_PER_MINUTE), T0 + 70 * MS_PER_MINUTE);
    EXPECT_FALSE(book.RebaseSnoozes(T0 + 10 * MS_PER_MINUTE)) << "once is enough";
}
