// The held checks over time: what releases them, and what is said, and when.
#include "alerts/HoldBook.h"
#include "alerts/ClockSteps.h"

#include <gtest/gtest.h>

#include <map>

namespace {
using Kind = RouteToAddress::Kind;
using Notice = HoldBook::Notice;
// The steady clock and the wall clock start together: World passes WALL0 + (now - T0) as wall
// time, so both advance alike. After Run(120) the wall stands at 09:07:02, which is where the
// "09:07" labels below come from.
constexpr TimeMs T0 = 1'000'000'000;
constexpr TimeMs WALL0 = 1709802302000; // 2024-03-07 09:05:02 UTC
constexpr DesktopReport ONLINE{false, false, true};
constexpr DesktopReport NO_NETWORK{true, false, false};

// eth2 carries the default route; tun0 a VPN's network while it is up.
class World {
public:
    // The route sign captures this and reads vpnUp at the moment it is asked, so a test changes
    // the network by setting the field between calls. A copied World would still read the first
    // one's vpnUp; keep it in place.
    World() {
        m_signs.route = [this](const std::string& address) {
            RouteToAddress route{Kind::GATEWAY, 2};
            route.gateway = "10.0.0.254";
            route.prefixLength = 0;
            route.network = "0.0.0.0/0";
            if (address.starts_with("127.")) {
                route.kind = Kind::LOCAL;
            } else if (address.starts_with("10.8.0.")) {
                // With the VPN down its network has no route at all, instead of falling through to
                // the default route built above. The reason text expected later depends on that.
                if (!vpnUp) {
                    return RouteToAddress{Kind::NONE, 0};
                }
                route = RouteToAddress{Kind::ON_LINK, 5};
                route.prefixLength = 24;
                route.network = "10.8.0.0/24";
            }
            return route;
        };
        m_signs.link = [](int) { return std::optional<LinkState>(LinkState{}); };
        m_signs.linkName = [](int index) { return index == 5 ? "tun0" : "eth2"; };
        m_signs.anyLinkConnected = [] { return true; };
        m_signs.nameServers = [] { return std::vector<std::string>(); };
    }
    // The outcome argument counts only for a failed check; a good one is passed as ANSWERED
    // whatever is given. Time does not move here, so several checks in a row happen at the same
    // moment.
    Judgement Check(const std::string& address, bool failed,
                    HttpOutcome outcome = HttpOutcome::CONNECT_TIMEOUT, TimeMs intervalMs = 60000) {
        CheckFacts facts;
        facts.address = address;
        facts.failed = failed;
        facts.outcome = failed ? outcome : HttpOutcome::ANSWERED;
        facts.nowMs = now;
        facts.intervalMs = intervalMs;
        return book.OnCheck(TargetKey(address, "80"), {address, "80", "t", {}}, facts, desktop,
                            m_signs, WALL0 + (now - T0));
    }
    std::vector<std::string> Release() {
        return book.Release(desktop, m_signs, now, WALL0 + (now - T0));
    }
    // Looks once a second for seconds, as the ticks do; what was said.
    std::vector<Notice> Run(int seconds) {
        std::vector<Notice> said;
        for (int i = 0; i < seconds; ++i) {
            // Time moves before the look, so Run(28) looks at 1 to 28 seconds after the present
            // moment and leaves now at the last of them. Successive calls continue without a gap.
            now += 1000;
            if (auto notice = book.Look(now)) {
                said.push_back(*notice);
            }
        }
        return said;
    }

    HoldBook book;
    TimeMs now = T0;
    DesktopReport desktop = ONLINE;
    bool vpnUp = true;

private:
    NetworkSigns m_signs;
};
} // namespace

TEST(HoldBook, AComputerOfflineIsSaidAfterHalfAMinuteAndItsEndOnce) {
    World w;
    for (const char* far : {"10.2.0.1", "10.2.0.2"}) {
        // These answers make both targets known to the book. That is why, further down, holding
        // one of them does not yet make the computer offline.
        EXPECT_EQ(w.Check(far, false).verdict, OfflineVerdict::CHECKED);
    }
    w.Check("127.0.0.1", false);
    w.Run(120); // the answers are more than an interval old
    w.desktop = NO_NETWORK;
    EXPECT_EQ(w.Check("10.2.0.1", true).verdict, OfflineVerdict::OFFLINE);
    EXPECT_FALSE(w.book.ComputerOffline()) << "10.2.0.2 is not held yet";
    EXPECT_EQ(w.Check("10.2.0.2", true).verdict, OfflineVerdict::OFFLINE);
    EXPECT_TRUE(w.book.ComputerOffline()) << "loopback does not count";
    EXPECT_EQ(w.book.OfflineStateText(), "This computer is offline: checks paused since 09:07");
    // The hold began at the present moment, so these looks cover seconds 1 to 28; the next Run(3)
    // covers 29 to 31 and must hold exactly one notice.
    EXPECT_TRUE(w.Run(28).empty()) << "a short pause says nothing";
    const auto said = w.Run(3);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].kind, Notice::Kind::OFFLINE);
    EXPECT_EQ(said[0].text, "This computer is offline: checks paused since 09:07");
    EXPECT_FALSE(said[0].lasting);
    EXPECT_TRUE(w.Run(60).empty()) << "said once";

    w.desktop = ONLINE;
    // Release only hands back the keys to check again; the notice of the end comes from a later
    // look.
    const auto released = w.Release();
    EXPECT_EQ(released.size(), 2u);
    EXPECT_FALSE(w.book.AnyHeld());
    const auto after = w.Run(10);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].text, "This computer is online again: checks resumed (paused since 09:07)");
}

TEST(HoldBook, AFlappingLinkSaysNothing) {
    World w;
    w.Check("10.2.0.1", false);
    w.Run(120);
    std::vector<Notice> said;
    // Each round is 3 seconds held and 3 released. Forty rounds add up to 120 seconds held, far
    // past half a minute, so the test fails if pauses are summed instead of timed one by one.
    for (int flap = 0; flap < 40; ++flap) {
        w.desktop = NO_NETWORK;
        w.Check("10.2.0.1", true);
        auto during = w.Run(3);
        w.desktop = ONLINE;
        w.Release();
        auto after = w.Run(3);
        said.insert(said.end(), during.begin(), during.end());
        said.insert(said.end(), after.begin(), after.end());
    }
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty vector.
    EXPECT_TRUE(said.empty()) << said.front().text;
}

// A target that answers through the same way is proof against the desktop's word, now and for
// the targets it held.
TEST(HoldBook, AnAnswerThroughTheSameWayReleasesWhatTheDesktopHeld) {
    World w;
    w.desktop = NO_NETWORK;
    EXPECT_EQ(w.Check("10.2.0.1", true).verdict, OfflineVerdict::OFFLINE);
    EXPECT_TRUE(w.book.TakeReleased().empty());
    w.now += 1000;
    EXPECT_EQ(w.Check("10.2.0.2", false).verdict, OfflineVerdict::CHECKED);
    // The answer itself released the other target inside OnCheck, without a call to Release;
    // TakeReleased is how the caller learns which keys to check again.
    EXPECT_EQ(w.book.TakeReleased(), std::vector<std::string>{TargetKey("10.2.0.1", "80")});
    EXPECT_FALSE(w.book.AnyHeld());
    w.now += 1000;
    // The other target's answer is one second old, well within the 60 second interval, so it
    // outweighs the desktop's report.
    EXPECT_EQ(w.Check("10.2.0.1", true).verdict, OfflineVerdict::CHECKED)
        << "a real outage while another target answers counts";
}

// A VPN's targets alone are held: the computer is not offline, but a pause past three intervals
// (at least five minutes) is said, lastingly, with its evidence and its targets.
TEST(HoldBook, AVpnGoneIsALongPauseOfItsTargetsOnly) {
    World w;
    w.Check("10.2.0.1", false);
    // This answer teaches the book that the target went through tun0; the reason expected after
    // the loss names that network and link.
    w.Check("10.8.0.5", false);
    w.vpnUp = false;
    const Judgement j = w.Check("10.8.0.5", true);
    EXPECT_EQ(j.verdict, OfflineVerdict::OFFLINE);
    EXPECT_EQ(j.why, "no route to 10.8.0.0/24 since tun0 went down");
    EXPECT_FALSE(w.book.ComputerOffline());
    EXPECT_EQ(w.book.OfflineStateText(), "");
    // Three intervals are 180 seconds, so the five minute floor decides. The look at exactly 300
    // seconds says nothing; the one at 301 does, hence "5 min 1 s".
    EXPECT_TRUE(w.Run(300).empty());
    const auto said = w.Run(2);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].kind, Notice::Kind::LONG_PAUSE);
    EXPECT_TRUE(said[0].lasting);
    EXPECT_EQ(said[0].text, "Monitoring paused for 5 min 1 s: 1 target is not checked\n"
                            "10.8.0.5:80 t - no route to 10.8.0.0/24 since tun0 went down");
    // Compared without the seconds: now is already 302 seconds into the pause, one more than in
    // the notice.
    EXPECT_EQ(w.book.LongPauseText(w.now).substr(0, 28), "Monitoring paused for 5 min ");
    EXPECT_TRUE(w.Run(600).empty()) << "said once";

    w.vpnUp = true;
    EXPECT_EQ(w.Release(), std::vector<std::string>{TargetKey("10.8.0.5", "80")});
    const auto after = w.Run(2);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].kind, Notice::Kind::RESUMED);
    EXPECT_EQ(after[0].text, "Checks resumed (paused since 09:05)");
    EXPECT_EQ(w.book.LongPauseText(w.now), "");
}

TEST(HoldBook, ALongPauseWaitsThreeOfTheTargetsIntervals) {
    World w;
    w.desktop = NO_NETWORK;
    w.Check("10.2.0.1", true, HttpOutcome::CONNECT_TIMEOUT, 10 * 60000);
    // Three intervals of ten minutes exceed the five minute floor, so the long pause is due past
    // 1800 seconds and said at the look of second 1801. The 1860 looks cover it, after the earlier
    // offline notice.
    const auto said = w.Run(31 * 60);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0].kind, Notice::Kind::OFFLINE);
    EXPECT_EQ(said[1].kind, Notice::Kind::LONG_PAUSE);
    EXPECT_EQ(said[1].text.substr(0, said[1].text.find('\n')),
              "Monitoring paused for 30 min 1 s: this computer is offline (NetworkManager "
              "reports no network)");
}

TEST(HoldBook, AClockSetMovesItsLabelsNotItsLengths) {
    World w;
    w.desktop = NO_NETWORK;
    w.Check("10.2.0.1", true);
    w.book.ShiftWall(-2 * MS_PER_HOUR);
    EXPECT_EQ(w.book.OfflineStateText(), "This computer is offline: checks paused since 07:05");
    // 301 looks are just enough for the long pause notice, so a length computed from the shifted
    // wall time would show here.
    const auto said = w.Run(301);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[1].text.substr(0, said[1].text.find(':')), "Monitoring paused for 5 min 1 s");
}

TEST(ClockSteps, ASetClockIsSeenAndDriftIsNot) {
    ClockStepWatch watch;
    // The first look has nothing to compare with and only sets the starting point.
    EXPECT_FALSE(watch.Look(WALL0, T0));
    EXPECT_FALSE(watch.Look(WALL0 + 1000, T0 + 1000));
    // A slew of a second an hour never adds up to a step.
    TimeMs wall = WALL0 + 1000;
    TimeMs steady = T0 + 1000;
    // Each look gains 1 ms on the steady clock, 7.2 seconds over the loop. A watch that compared
    // with its first look would see the sum.
    for (int i = 0; i < 7200; ++i) {
        wall += 1001;
        steady += 1000;
        EXPECT_FALSE(watch.Look(wall, steady));
    }
    EXPECT_EQ(watch.Look(wall - MS_PER_DAY + 1000, steady + 1000), -MS_PER_DAY);
    // The previous look left the wall at wall - MS_PER_DAY + 1000. From there it advances 5400000
    // + MS_PER_DAY - 1000 while the steady clock advances 1000, and the difference is the step
    // expected.
    EXPECT_EQ(watch.Look(wall + 5400000, steady + 2000), 5400000 + MS_PER_DAY - 2000);
}
