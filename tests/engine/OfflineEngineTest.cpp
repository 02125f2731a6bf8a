// The monitor while this computer's own clock, login page or sleep stands between it and its
// targets: what counts, what is held, and what is asked again, without a window.
#include "../TestFolder.h"
#include "EngineWorld.h"

#include "engine/Monitor.h"
#include "platform/SystemWatch.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>

namespace {
const char* const SETTINGS =
    "\"640\",\"480\"\r\n\"60\",\"120\",\"60\",\"150\",\"150\",\"160\"\r\n0\r\n"
    "\"10.0.0.1\",\"80\",\"1\",\"far\",\"3\"\r\n"
    "\"127.0.0.1\",\"81\",\"1\",\"here\",\"-1\"\r\n";

class OfflineEngine : public ::testing::Test {
protected:
    OfflineEngine() {
        m_folder.Write("Settings.txt", SETTINGS);
        m_world.defaultResult = 7; // refused
        m_monitor = std::make_unique<Monitor>(m_folder.Path(), m_world.Services());
        m_monitor->Start();
    }
    // Ticks once per target after a pause and handles the results.
    void CheckAllAfter(Time64 seconds) {
        m_world.now += seconds;
        m_monitor->OnTimer();
        m_monitor->OnTimer();
        ASSERT_TRUE(WaitUntil([this] { return m_monitor->ChecksInFlight() == 0; }));
    }
    std::vector<Outage> Outages() {
        m_monitor->History().Flush();
        return m_monitor->History().Outages("10.0.0.1", "80", 0, INT64_MAX);
    }

    TestFolder m_folder;
    EngineWorld m_world;
    std::unique_ptr<Monitor> m_monitor;
};
} // namespace

// A clock set back two hours (a wrong time at boot corrected): the checks go on at their
// interval, and the outage that was open then keeps its real length, in the history and in the
// word that the target answers again.
TEST_F(OfflineEngine, ClockSetBackKeepsCheckingAndEveryLengthReal) {
    Monitor& monitor = *m_monitor;
    monitor.OnTimer(); // the clocks as they were
    CheckAllAfter(1);  // both fail: an outage opens
    const Time64 failedAt = m_world.now;
    m_world.StepClock(-2 * 3600);
    monitor.OnTimer();
    for (const auto& t : monitor.m_targets) {
        EXPECT_EQ(t.m_nextUpdate, m_world.now + 60);
    }
    m_world.defaultResult = 0;
    CheckAllAfter(61);
    EXPECT_EQ(monitor.m_targets[0].m_status, STATUS_OK);
    EXPECT_EQ(monitor.m_targets[1].m_status, STATUS_OK);
    const auto outages = Outages();
    ASSERT_EQ(outages.size(), 1u);
    EXPECT_EQ(outages.front().startMs, (failedAt - 2 * 3600) * 1000) << "moved with the clock";
    ASSERT_TRUE(outages.front().endMs);
    EXPECT_EQ(*outages.front().endMs - outages.front().startMs, 61 * 1000);
    const std::string tip = monitor.ToolTipOf(monitor.m_targets[0]);
    EXPECT_NE(tip.find("lasted 1 min 1 s"), std::string::npos) << tip;
    EXPECT_FALSE(std::regex_search(tip, std::regex("-[0-9]"))) << tip;
}

// Behind a login page every answer from beyond this computer's networks is the portal's: such
// targets are not checked at all, answered or not, until the desktop reports the page gone.
TEST_F(OfflineEngine, BehindALoginPageOnlyThisComputersOwnAnswersCount) {
    Monitor& monitor = *m_monitor;
    m_world.defaultResult = 0;
    m_world.desktop.portal = true;
    CheckAllAfter(1);
    const TargetInfo& far = monitor.m_targets[0];
    EXPECT_EQ(far.m_status, STATUS_OFFLINE);
    EXPECT_EQ(monitor.m_targets[1].m_status, STATUS_OK);
    ASSERT_TRUE(monitor.History().LastResult("10.0.0.1", "80"));
    EXPECT_EQ(monitor.History().LastResult("10.0.0.1", "80")->outcome,
              HttpOutcome::NOT_CHECKED_PORTAL);
    EXPECT_NE(monitor.ToolTipOf(far).find("not checked: behind a login page"), std::string::npos)
        << monitor.ToolTipOf(far);
    const std::string since = "This computer is behind a login page: checks paused since 09:05";
    EXPECT_NE(monitor.StatusText().find(since), std::string::npos) << monitor.StatusText();
    EXPECT_TRUE(m_folder.Read("error_log.txt").empty());

    // Logged in: the report changes, and the held target is asked at once.
    m_world.desktop = {false, false, true};
    emit monitor.findChild<SystemWatch*>()->NetworkChanged();
    EXPECT_EQ(far.m_nextUpdate, m_world.now);
    EXPECT_EQ(monitor.StatusText().find("login page"), std::string::npos);
    CheckAllAfter(1);
    EXPECT_EQ(far.m_status, STATUS_OK);
}

// Shortly after a sleep the network may still be coming back: a failure then is tried once
// more, and only that second try counts.
TEST_F(OfflineEngine, AfterASleepAFailureIsTriedOnceMoreBeforeItCounts) {
    Monitor& monitor = *m_monitor;
    monitor.OnTimer(); // the tick before the sleep
    m_world.bootMs += 5 * 60 * 1000;
    CheckAllAfter(300); // the first tick after it, and both checks fail
    for (const TargetInfo& target : monitor.m_targets) {
        EXPECT_NE(target.m_status, STATUS_NG) << target.m_address;
        EXPECT_EQ(target.m_nextUpdate, m_world.now + 30) << target.m_address;
    }
    EXPECT_TRUE(m_folder.Read("error_log.txt").empty());
    monitor.History().Flush();
    EXPECT_FALSE(monitor.History().LastResult("10.0.0.1", "80"));

    // The desktop reports its connection before the while is over: the second tries go now,
    // and they answer.
    m_world.desktop.connected = true;
    emit monitor.findChild<SystemWatch*>()->NetworkChanged();
    m_world.defaultResult = 0;
    CheckAllAfter(1);
    EXPECT_EQ(monitor.m_targets[0].m_status, STATUS_OK);
    EXPECT_EQ(monitor.m_targets[1].m_status, STATUS_OK);
    EXPECT_TRUE(m_folder.Read("error_log.txt").empty());
    EXPECT_TRUE(Outages().empty());

    // Another sleep, and this time the second try fails as well: it counts, once.
    m_world.desktop.connected = false;
    m_world.defaultResult = 7;
    m_world.bootMs += 5 * 60 * 1000;
    CheckAllAfter(61);
    EXPECT_EQ(monitor.m_targets[0].m_status, STATUS_OK) << "the first failure waits for its retry";
    m_world.bootMs += 31 * 1000;
    CheckAllAfter(31);
    EXPECT_EQ(monitor.m_targets[0].m_status, STATUS_NG);
    EXPECT_EQ(monitor.m_targets[1].m_status, STATUS_NG);
    EXPECT_EQ(Outages().size(), 1u);
}
