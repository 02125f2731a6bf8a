// What is said about failures, as tables of event sequences: each step an event, and what it
// made the policy say (notifications, and which mails may go).
#include "alerts/AlertPolicy.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace {
// A step: at a second, an event ("F web" a failed check, "A web" an answer, "ack web",
// "snooze web", "wake web" a snooze ended, "tick"), and what it made happen, written as
//   alert(<first line>|<keys>)  word(<text>)  close  quietmail  flapmail(<words>)
// in that order, space-separated; "" for nothing.
struct Step {
    int atS;
    const char* event;
    std::string said;
};

class Story {
public:
    Story()
        : m_policy([this](const std::string& key) {
              return m_acknowledged.contains(key) || m_snoozed.contains(key);
          }) {}

    void Play(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            EXPECT_EQ(Do(step), step.said) << "at " << step.atS << " s: " << step.event;
        }
    }
    AlertPolicy& Policy() { return m_policy; }
    int notifications = 0;
    int mails = 0; // failure mails allowed on the failures, and flapping mails

private:
    std::string Do(const Step& step) {
        std::istringstream words(step.event);
        std::string verb;
        std::string name;
        words >> verb >> name;
        const TimeMs now = step.atS * MS_PER_SECOND;
        const std::string key = TargetKey("10.0.0." + name, "80");
        const NamedFailure target{"10.0.0." + name, "80", name, "refused"};
        AlertPolicy::Outcome outcome;
        if (verb == "F" || verb == "A") {
            std::optional<TimeMs> after;
            if (verb == "A" && m_failingSince.contains(key)) {
                after = now - m_failingSince[key];
            }
            if (verb == "F") {
                m_failingSince.try_emplace(key, now);
            } else {
                m_failingSince.erase(key);
                m_acknowledged.erase(key); // an answer ends an acknowledgement
            }
            outcome = m_policy.OnResult(key, target, verb == "F", now, after);
            if (verb == "F" && !outcome.quietMail && !m_acknowledged.contains(key) &&
                !m_snoozed.contains(key)) {
                ++mails;
            }
        } else if (verb == "ack") {
            m_acknowledged.insert(key);
            outcome = m_policy.OnQuietChanged(now);
        } else if (verb == "snooze") {
            m_snoozed.insert(key);
            outcome = m_policy.OnQuietChanged(now);
        } else if (verb == "wake") {
            m_snoozed.erase(key);
            outcome = m_policy.OnQuietChanged(now);
        } else {
            outcome = m_policy.OnTick(now);
        }
        std::string said;
        const auto add = [&said](const std::string& part) {
            if (!said.empty()) {
                said.push_back(' ');
            }
            said.append(part);
        };
        for (const auto& notice : outcome.notices) {
            if (notice.close) {
                add("close");
                continue;
            }
            ++notifications;
            if (notice.channel == AlertPolicy::Channel::RECOVERY) {
                add("word(" + notice.text + ")");
                continue;
            }
            EXPECT_TRUE(notice.critical);
            EXPECT_EQ(notice.title, "Please check");
            std::string keys;
            for (const std::string& k : notice.keys) {
                if (!keys.empty()) {
                    keys.push_back(',');
                }
                keys.append(k, 7, k.find('\0') - 7);
            }
            add("alert(" + notice.text.substr(0, notice.text.find('\n')) + "|" + keys + ")");
        }
        if (outcome.quietMail) {
            add("quietmail");
        }
        if (outcome.flappingMail) {
            ++mails;
            add("flapmail(" + *outcome.flappingMail + ")");
        }
        return said;
    }

    std::set<std::string> m_acknowledged;
    std::set<std::string> m_snoozed;
    std::map<std::string, TimeMs> m_failingSince;
    AlertPolicy m_policy;
};
} // namespace

// A storm, then recoveries among the failures: a notification when the set changes (the first
// at once, those close behind it gathered into one), none for a failure already known; the set
// on screen keeps naming what is still down.
TEST(AlertPolicy, OnChangeOnlyAndTheSetOnScreenFollows) {
    Story run;
    run.Play({
        {0, "F 1", "alert(1 Response Failure|1)"},
        {1, "F 2", ""},
        {2, "F 3", ""},
        {5, "tick", ""},
        {10, "tick", "alert(3 Response Failure|3,2,1)"},
        {11, "tick", ""},
        {60, "F 1", ""},
        {61, "F 2", ""},
        {62, "A 3", "word(10.0.0.3:80 3 answers again after 1 min) alert(2 Response Failure|2,1)"},
        {120, "F 1", ""},
        {121, "A 2", "word(10.0.0.2:80 2 answers again after 2 min) alert(1 Response Failure|1)"},
        {180, "A 1", "word(10.0.0.1:80 1 answers again after 3 min) close"},
        {240, "A 1", ""},
    });
}

TEST(AlertPolicy, NewestFirstMarkedNewAtMostFiveLinesButtonsForAll) {
    Story run;
    for (int i = 1; i <= 6; ++i) {
        run.Policy().OnResult(TargetKey("10.0.0." + std::to_string(i), "80"),
                              {"10.0.0." + std::to_string(i), "80", "t", "refused"}, true,
                              i * MS_PER_SECOND);
    }
    run.Policy().OnTick(20 * MS_PER_SECOND);
    const AlertPolicy::Outcome last = run.Policy().OnResult(
        TargetKey("10.0.0.7", "80"), {"10.0.0.7", "80", "t", "refused"}, true, 60 * MS_PER_SECOND);
    ASSERT_EQ(last.notices.size(), 1u);
    const auto& notice = last.notices.front();
    EXPECT_EQ(notice.text, "7 Response Failure\n"
                           "new: 10.0.0.7:80 t - refused\n"
                           "10.0.0.6:80 t - refused\n"
                           "10.0.0.5:80 t - refused\n"
                           "10.0.0.4:80 t - refused\n"
                           "10.0.0.3:80 t - refused\n"
                           "and 2 more");
    EXPECT_FALSE(notice.namesAll) << "its buttons say they act on all seven";
    EXPECT_EQ(notice.keys.size(), 7u);
    EXPECT_EQ(run.Policy().Named(AlertPolicy::Channel::ALERT).size(), 7u);
}

// Seven failures unchanged for ten minutes: one notification each as they came, then only the
// reminder, at its time.
TEST(AlertPolicy, AnUnchangedSetIsRecalledOnlyByTheReminder) {
    AlertPolicy policy([](const std::string&) { return false; });
    const auto fail = [&policy](int i, TimeMs now) {
        const std::string address = "10.0.0." + std::to_string(i);
        return policy.OnResult(TargetKey(address, "80"), {address, "80", "", "refused"}, true, now)
            .notices.size();
    };
    std::size_t said = 0;
    for (int i = 1; i <= 7; ++i) {
        said += fail(i, i * MS_PER_SECOND);
    }
    said += policy.OnTick(20 * MS_PER_SECOND).notices.size();
    EXPECT_EQ(said, 2u) << "the first at once, the six close behind it together";
    said = 0;
    for (int minute = 1; minute <= 130; ++minute) {
        for (int i = 1; i <= 7; ++i) {
            said += fail(i, minute * MS_PER_MINUTE);
        }
        const auto reminder = policy.OnTick(minute * MS_PER_MINUTE);
        said += reminder.notices.size();
        if (!reminder.notices.empty()) {
            EXPECT_TRUE(minute == 61 || minute == 121) << minute; // an hour after the last alarm
            EXPECT_EQ(reminder.notices[0].text.substr(0, 34),
                      "Still failing: 7 Response Failure\n");
        }
    }
    EXPECT_EQ(said, 2u) << "two reminders in 130 minutes, nothing else";
    policy.SetRemindEvery(0);
    EXPECT_TRUE(policy.OnTick(500 * MS_PER_MINUTE).notices.empty()) << "never";
}

// Answering and failing in turn: said once as flapping, with one mail, and then nothing until
// five results in a row agree.
TEST(AlertPolicy, FlappingIsSaidOnceAndEndsAfterFiveAlike) {
    Story run;
    std::vector<Step> steps = {
        {-60, "A 9", ""},
        {0, "F 9", "alert(1 Response Failure|9)"},
        {60, "A 9", "word(10.0.0.9:80 9 answers again after 1 min) close"},
        {120, "F 9",
         "alert(1 Response Failure|9) quietmail flapmail(answered 2 of its last 4 checks)"},
    };
    for (int minute = 3; minute <= 10; ++minute) {
        steps.push_back({minute * 60, minute % 2 ? "A 9" : "F 9", "quietmail"});
    }
    run.Play(steps);
    EXPECT_LE(run.notifications, 4);
    EXPECT_EQ(run.mails, 2);
    EXPECT_TRUE(run.Policy().IsFlapping(TargetKey("10.0.0.9", "80")));
    EXPECT_EQ(run.Policy().FlappingWords(TargetKey("10.0.0.9", "80")),
              "answered 5 of its last 10 checks");
    // It settles: four answers more are still flapping, the fifth in a row ends it.
    run.Play({
        {660, "A 9", "quietmail"},
        {720, "A 9", "quietmail"},
        {780, "A 9", "quietmail"},
        {840, "A 9", "quietmail"},
        {900, "A 9", "word(10.0.0.9:80 9 answers again and is no longer flapping) close"},
        {960, "F 9", "alert(1 Response Failure|9)"},
    });
}

// What the operator says changes the set: acknowledging takes a target out of it (the
// notification follows, and goes when nothing is left); a snooze that began before the outage
// keeps it out until it ends.
TEST(AlertPolicy, AcknowledgementsAndSnoozesShapeTheSet) {
    Story run;
    run.Play({
        {0, "snooze 5", ""},
        {10, "F 5", ""},
        {11, "F 6", "alert(1 Response Failure|6)"},
        {12, "F 7", ""},
        {20, "ack 7", ""}, // acknowledged before it was said: nothing to take back
        {30, "F 7", ""},
        {40, "ack 6", "close"},
        {50, "wake 5", "alert(1 Response Failure|5)"},
        {60, "A 7", "word(10.0.0.7:80 7 answers again after 48 s)"},
        {70, "snooze 5", "close"},
        {80, "A 5", ""},
    });
}

// Failures the last run left are neither new nor forgotten: nothing is said at start; the first
// check that fails again says the set, the target marked as still failing since its time; one
// that answers says so; one the operator quieted stays quiet.
TEST(AlertPolicy, FailuresCarriedOverARestartAreStillFailingOrAnswerAgain) {
    std::set<std::string> quiet;
    AlertPolicy policy([&quiet](const std::string& key) { return quiet.contains(key); });
    const auto named = [](const char* name) {
        return NamedFailure{std::string("10.0.0.") + name, "80", name, "refused"};
    };
    const std::string a = TargetKey("10.0.0.1", "80");
    const std::string b = TargetKey("10.0.0.2", "80");
    const std::string c = TargetKey("10.0.0.3", "80");
    policy.Carry(a, named("1"), 0, "09:00");
    policy.Carry(b, named("2"), 0, "09:00");
    policy.Carry(c, named("3"), 0, "08:30");
    quiet.insert(c); // acknowledged before the restart

    AlertPolicy::Outcome out = policy.OnResult(a, named("1"), true, 1000);
    ASSERT_EQ(out.notices.size(), 1u);
    EXPECT_EQ(out.notices[0].text, "2 Response Failure\n"
                                   "still failing since 09:00: 10.0.0.1:80 1 - refused\n"
                                   "10.0.0.2:80 2 - refused");
    EXPECT_TRUE(policy.OnResult(a, named("1"), true, 61000).notices.empty()) << "said once";
    EXPECT_TRUE(policy.OnResult(c, named("3"), true, 62000).notices.empty()) << "quieted";

    out = policy.OnResult(b, named("2"), false, 120000, 3600000);
    ASSERT_EQ(out.notices.size(), 2u);
    EXPECT_EQ(out.notices[0].text, "10.0.0.2:80 2 answers again after 1 h");
    EXPECT_EQ(out.notices[1].text, "1 Response Failure\n10.0.0.1:80 1 - refused");
}
