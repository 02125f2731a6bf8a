// Whether a failed check was this computer's trouble: the verdict over made-up signs, and the
// kernel's own signs in a namespace that holds nothing but loopback.
#include "alerts/OfflineVerdict.h"
#include "Offline.h"

#include <gtest/gtest.h>

#include <map>

namespace {
using Kind = RouteToAddress::Kind;

struct Case {
    const char* what;
    const char* address;
    std::map<std::string, RouteToAddress> routes; // by address; others UNKNOWN
    std::map<int, LinkState> links;               // by interface; others gone
    OfflineVerdict expected;
    DesktopReport desktop{}; // what the desktop reports
    bool failed = true;
    HttpOutcome outcome = HttpOutcome::CONNECT_TIMEOUT;
};

NetworkSigns Signs(const Case& c) {
    NetworkSigns signs;
    signs.route = [&c](const std::string& address) {
        const auto it = c.routes.find(address);
        return it == c.routes.end() ? RouteToAddress{} : it->second;
    };
    signs.link = [&c](int index) -> std::optional<LinkState> {
        const auto it = c.links.find(index);
        return it == c.links.end() ? std::nullopt : std::optional<LinkState>(it->second);
    };
    return signs;
}

constexpr LinkState UP{true, true};
constexpr LinkState DOWN{false, false};
constexpr LinkState NO_CARRIER{true, false};
const std::string V4 = "192.0.2.1";
const std::string V6 = "2001:db8::1";
constexpr DesktopReport PORTAL{false, true, false};
constexpr DesktopReport NO_NETWORK{true, false, false};
const std::map<std::string, RouteToAddress> INTERNET_UP = {{"10.2.0.1", {Kind::GATEWAY, 2}},
                                                           {V4, {Kind::GATEWAY, 2}}};
const std::map<std::string, RouteToAddress> ON_MY_NETWORK = {{"192.168.1.9", {Kind::ON_LINK, 3}}};
} // namespace

TEST(OfflineVerdict, FromTheRouteToTheTargetAndItsLink) {
    const std::vector<Case> cases = {
        {"loopback, whatever the routes say",
         "127.0.0.9",
         {{"127.0.0.9", {Kind::NONE, 0}}},
         {},
         OfflineVerdict::CHECKED},
        {"IPv6 loopback", "::1", {{"::1", {Kind::NONE, 0}}}, {}, OfflineVerdict::CHECKED},
        {"this computer's own address",
         "10.1.0.5",
         {{"10.1.0.5", {Kind::LOCAL, 1}}},
         {{1, DOWN}},
         OfflineVerdict::CHECKED},
        {"no route", "10.2.0.1", {{"10.2.0.1", {Kind::NONE, 0}}}, {}, OfflineVerdict::OFFLINE},
        {"through a router on a working link",
         "10.2.0.1",
         {{"10.2.0.1", {Kind::GATEWAY, 2}}},
         {{2, UP}},
         OfflineVerdict::CHECKED},
        {"through a router, link down",
         "10.2.0.1",
         {{"10.2.0.1", {Kind::GATEWAY, 2}}},
         {{2, DOWN}},
         OfflineVerdict::OFFLINE},
        {"through a router, carrier lost",
         "fd00::7",
         {{"fd00::7", {Kind::GATEWAY, 2}}},
         {{2, NO_CARRIER}},
         OfflineVerdict::OFFLINE},
        {"on this computer's network, link up: the target's own failure",
         "192.168.1.9",
         {{"192.168.1.9", {Kind::ON_LINK, 3}}, {V4, {Kind::NONE, 0}}, {V6, {Kind::NONE, 0}}},
         {{3, UP}},
         OfflineVerdict::CHECKED},
        {"on this computer's network, carrier lost",
         "192.168.1.9",
         {{"192.168.1.9", {Kind::ON_LINK, 3}}},
         {{3, NO_CARRIER}},
         OfflineVerdict::OFFLINE},
        {"the kernel could not be asked: never held", "10.2.0.1", {}, {}, OfflineVerdict::CHECKED},
        {"an interface that is gone: no sign",
         "10.2.0.1",
         {{"10.2.0.1", {Kind::GATEWAY, 9}}},
         {},
         OfflineVerdict::CHECKED},
        {"a name without any internet",
         "web.local",
         {{V4, {Kind::NONE, 0}}, {V6, {Kind::GATEWAY, 2}}},
         {{2, DOWN}},
         OfflineVerdict::OFFLINE},
        {"a name with IPv6 internet",
         "web.local",
         {{V4, {Kind::NONE, 0}}, {V6, {Kind::GATEWAY, 2}}},
         {{2, UP}},
         OfflineVerdict::CHECKED},
        {"a name where the kernel could not be asked",
         "web.local",
         {},
         {},
         OfflineVerdict::CHECKED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JudgeCheck(c.address, c.failed, c.outcome, c.desktop, Signs(c)), c.expected)
            << c.what;
    }
}

// What the desktop's network service reports counts for targets beyond this computer's own
// networks only; an answer is an answer, except from behind a login page.
TEST(OfflineVerdict, FromTheDesktopsReport) {
    const std::vector<Case> cases = {
        {"an answer, routes or none", "10.2.0.1", {}, {}, OfflineVerdict::CHECKED, {}, false},
        {"an answer from behind a login page",
         "10.2.0.1",
         INTERNET_UP,
         {{2, UP}},
         OfflineVerdict::PORTAL,
         PORTAL,
         false},
        {"a name's answer from behind a login page",
         "web.example",
         INTERNET_UP,
         {{2, UP}},
         OfflineVerdict::PORTAL,
         PORTAL,
         false},
        {"a failure behind a login page",
         "10.2.0.1",
         INTERNET_UP,
         {{2, UP}},
         OfflineVerdict::PORTAL,
         PORTAL},
        {"an answer on this computer's network, behind a login page",
         "192.168.1.9",
         ON_MY_NETWORK,
         {{3, UP}},
         OfflineVerdict::CHECKED,
         PORTAL,
         false},
        {"loopback behind a login page",
         "127.0.0.1",
         {},
         {},
         OfflineVerdict::CHECKED,
         PORTAL,
         false},
        {"no network reported, a target beyond a router",
         "10.2.0.1",
         INTERNET_UP,
         {{2, UP}},
         OfflineVerdict::OFFLINE,
         NO_NETWORK},
        {"no network reported, a target on this computer's network",
         "192.168.1.9",
         ON_MY_NETWORK,
         {{3, UP}},
         OfflineVerdict::CHECKED,
         NO_NETWORK},
        {"no network reported, a name not found",
         "web.example",
         INTERNET_UP,
         {{2, UP}},
         OfflineVerdict::OFFLINE,
         NO_NETWORK,
         true,
         HttpOutcome::NAME_NOT_FOUND},
        {"no network reported, a name refused: it was found",
         "web.example",
         INTERNET_UP,
         {{2, UP}},
         OfflineVerdict::CHECKED,
         NO_NETWORK,
         true,
         HttpOutcome::REFUSED},
        {"a name not found with the desktop online",
         "web.example",
         INTERNET_UP,
         {{2, UP}},
         OfflineVerdict::CHECKED,
         {},
         true,
         HttpOutcome::NAME_NOT_FOUND},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JudgeCheck(c.address, c.failed, c.outcome, c.desktop, Signs(c)), c.expected)
            << c.what;
    }
}

TEST(OfflineVerdict, HeldTargetKeepsItsMailCounterAndWaitsAnInterval) {
    TargetInfo target;
    target.m_interval = 5;
    target.m_status = STATUS_PENDING;
    target.m_prevStatus = STATUS_NG;
    target.m_mailCounter = 3;
    target.m_mailRemaining = 1;
    HoldTargetResult(target, 1000);
    EXPECT_EQ(target.m_status, STATUS_OFFLINE);
    EXPECT_EQ(target.m_prevStatus, STATUS_PENDING);
    EXPECT_EQ(target.m_mailRemaining, 1);
    EXPECT_EQ(target.m_updateTime, 1000);
    EXPECT_EQ(target.m_nextUpdate, 1300);
    EXPECT_EQ(target.GetStatusImage(), IMAGE_OFFLINE);
    EXPECT_FALSE(WasFrozen(15000, 10000)) << "a check at its limit plus the slack failed";
    EXPECT_TRUE(WasFrozen(15001, 10000));
    EXPECT_EQ(OfflineText(14 * 3600 + 2 * 60 + 59), // TZ=UTC0
              "This computer is offline: checks paused since 14:02");
}

// The kernel's answers where only loopback is up.
TEST(OfflineVerdict, KernelSignsInANamespaceWithOnlyLoopback) {
    RUN_OFFLINE_OR_SKIP();
    EXPECT_EQ(LookUpRoute("127.0.0.1").kind, Kind::LOCAL);
    EXPECT_EQ(LookUpRoute("10.23.0.1").kind, Kind::NONE);
    EXPECT_EQ(LookUpRoute("2001:db8::1").kind, Kind::NONE);
    EXPECT_EQ(LookUpRoute("not-an-address").kind, Kind::UNKNOWN);
    const RouteToAddress loopback = LookUpRoute("127.0.0.1");
    const auto link = ReadLinkState(loopback.interfaceIndex);
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->up && link->carrier);
    const auto judge = [](const char* address) {
        return JudgeCheck(address, true, HttpOutcome::NO_ROUTE, {});
    };
    EXPECT_EQ(judge("10.23.0.1"), OfflineVerdict::OFFLINE);
    EXPECT_EQ(judge("127.0.0.1"), OfflineVerdict::CHECKED);
    EXPECT_EQ(judge("web.local"), OfflineVerdict::OFFLINE);
}
