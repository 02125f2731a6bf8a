// Whether a failed check was this computer's trouble: the verdicts over made-up signs, each row
// a case a user meets, and the kernel's own signs in a namespace that holds nothing but
// loopback.
#include "alerts/OfflineVerdict.h"
#include "Offline.h"

#include <gtest/gtest.h>

#include <map>

namespace {
using Kind = RouteToAddress::Kind;
using V = OfflineVerdict;

// Without the optional arguments the route carries prefix -1 and no network, which differs from
// prefix 0, the default route.
RouteToAddress Route(Kind kind, int link, int prefix = -1, std::string network = {},
                     std::string gateway = {}) {
    RouteToAddress route{kind, link};
    route.prefixLength = prefix;
    route.network = std::move(network);
    route.gateway = std::move(gateway);
    return route;
}

// Ways out of this computer: eth2 with the default route through 10.0.0.254, a LAN on eth3,
// and a VPN on tun0.
const RouteToAddress BY_DEFAULT = Route(Kind::GATEWAY, 2, 0, "0.0.0.0/0", "10.0.0.254");
const RouteToAddress ON_LAN = Route(Kind::ON_LINK, 3, 24, "192.168.1.0/24");
// The same VPN network in the two forms a route can take. The rows expect one verdict for both: a
// /24 is no default route, whether or not a gateway is named.
const RouteToAddress VPN_VIA = Route(Kind::GATEWAY, 5, 24, "10.8.0.0/24", "10.8.0.1");
const RouteToAddress VPN_ON_LINK = Route(Kind::ON_LINK, 5, 24, "10.8.0.0/24");
// Prefix 0 on the VPN's link makes it the default route, so the desktop's report applies to
// targets behind it, unlike the two /24 forms above.
const RouteToAddress VPN_EVERYTHING = Route(Kind::ON_LINK, 5, 0, "0.0.0.0/0");
const RouteToAddress NO_ROUTE{Kind::NONE, 0};
constexpr LinkState UP{true, true};
constexpr LinkState DOWN{false, false};
// Up without carrier is kept apart from DOWN because the two give different reasons, "has no
// carrier" and "is down".
constexpr LinkState NO_CARRIER{true, false};
constexpr DesktopReport ONLINE{false, false, true};
constexpr DesktopReport PORTAL{false, true, false};
constexpr DesktopReport NO_NETWORK{true, false, false};
// Large enough that the ages subtracted from it, up to MINUTE + 1, leave a positive time.
constexpr std::int64_t NOW = 10'000'000;
constexpr std::int64_t MINUTE = 60'000;

// One row of a table. The defaults describe a failed check that timed out while connecting, with
// the desktop online and the links up, so a row names just what differs. Designated initializers
// must follow the order of declaration, so moving a field here breaks the rows that name it.
struct Case {
    const char* what;
    const char* address;
    // Ask for an address missing here and the route is a default RouteToAddress, as when the
    // kernel could not be asked. That is not the same as NO_ROUTE: the first gives no sign, the
    // second holds the target.
    std::map<std::string, RouteToAddress> routes; // by address; others UNKNOWN
    V expected;
    const char* why = "";
    DesktopReport desktop = ONLINE;
    bool failed = true;
    HttpOutcome outcome = HttpOutcome::CONNECT_TIMEOUT;
    const char* resolved = "";
    // A row that sets links replaces the whole map. {{2, UP}} therefore also removes links 3 and
    // 5, which is how the rows about a lost VPN make its interface vanish.
    std::map<int, LinkState> links = {{2, UP}, {3, UP}, {5, UP}}; // others gone
    // Seen while the check ran: its carrier lost; the desktop reporting no network.
    bool carrierLostInRun = false;
    bool noNetworkInRun = false;
    // An answer seen through this way this long ago (none when empty).
    std::string answeredWay = {};
    // Has an effect only together with answeredWay; Judge skips the evidence when that is empty.
    std::int64_t answeredAgoMs = 0;
    // No row gives this address a route, so it stays UNKNOWN. Rows about unreachable name servers
    // put their own addresses here and in routes.
    std::vector<std::string> nameServers = {"127.0.0.53"};
    // The way the target took before this check; when empty, the judge gets a null pointer.
    std::optional<WayOut> before = {};
};

// The signs hold references to the case, so it must outlive them. Judge keeps to that by building
// and using them within one call.
NetworkSigns Signs(const Case& c) {
    NetworkSigns signs;
    signs.route = [&c](const std::string& address) {
        const auto it = c.routes.find(address);
        return it == c.routes.end() ? RouteToAddress{} : it->second;
    };
    // An interface missing from the map yields nullopt, "gone", which is distinct from one that is
    // present but down.
    signs.link = [&c](int index) -> std::optional<LinkState> {
        const auto it = c.links.find(index);
        return it == c.links.end() ? std::nullopt : std::optional<LinkState>(it->second);
    };
    signs.linkName = [](int index) { return index == 5 ? "tun0" : "eth" + std::to_string(index); };
    // Up and carrier are both needed: a map holding just {2, NO_CARRIER} counts as no connection,
    // which the row "no interface connected" relies on.
    signs.anyLinkConnected = [&c] {
        for (const auto& [index, link] : c.links) {
            if (link.up && link.carrier) {
                return true;
            }
        }
        return false;
    };
    signs.nameServers = [&c] { return c.nameServers; };
    return signs;
}

// Turns a row into the inputs of JudgeCheck: the facts of the check, the desktop's report at its
// end, the evidence of earlier answers, the signs and the way before. Nothing is kept between
// rows, so their order does not matter.
Judgement Judge(const Case& c) {
    CheckFacts facts;
    facts.address = c.address;
    facts.resolved = c.resolved;
    facts.failed = c.failed;
    facts.outcome = c.outcome;
    // Trouble seen while the check ran goes into facts.run, apart from the links, which show the
    // state at its end. A row can thus have eth2 up again and still carry the loss that explains
    // the failure.
    if (c.carrierLostInRun) {
        WayOut lost;
        lost.down = true;
        lost.why = "eth2 has no carrier";
        facts.run.Note(lost, {});
    }
    if (c.noNetworkInRun) {
        // The default WayOut says nothing is wrong with the way; only the desktop's report of that
        // moment is noted.
        facts.run.Note({}, NO_NETWORK);
    }
    facts.nowMs = NOW;
    facts.intervalMs = MINUTE;
    ReachEvidence evidence;
    // An answer is filed under the key of the way it came by, dated back from NOW. Naming the
    // default way matters for a name that did not resolve: it has no route of its own against
    // which an answer could be matched.
    if (!c.answeredWay.empty()) {
        evidence.NoteAnswer(c.answeredWay, NOW - c.answeredAgoMs);
        evidence.SetDefaultWay(BY_DEFAULT.Key());
    }
    return JudgeCheck(facts, c.desktop, evidence, Signs(c), c.before ? &*c.before : nullptr);
}

// Checks the reason as well as the verdict. Since why defaults to an empty text, a CHECKED row
// also demands that no reason is given. The expectations do not stop the loop, so one run reports
// every failing row by its what.
void Expect(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const Judgement j = Judge(c);
        EXPECT_EQ(j.verdict, c.expected) << c.what;
        EXPECT_EQ(j.why, c.why) << c.what;
    }
}

// The way a target had while the VPN was up. The rows that use it leave link 5 out of their links,
// and the expected reason names this network and link instead of the target's address.
WayOut VpnWayBefore() {
    WayOut way;
    way.scope = TargetScope::BEYOND;
    way.key = VPN_VIA.Key();
    way.network = "10.8.0.0/24";
    way.linkName = "tun0";
    return way;
}
} // namespace

// The kernel's word, for the route the target really uses, whatever form it is written in.
TEST(OfflineVerdict, TheRouteTheTargetTakes) {
    // The rows separate three things: the route, the link it leaves by, and the desktop's report.
    // The report is applied to prefix 0 routes, so the LAN and VPN /24 rows stay CHECKED under
    // NO_NETWORK, while VPN_EVERYTHING is held. In the split-tunnel row the default route works
    // and eth2 is up, yet the target is held, because the earlier way through tun0 is gone; the
    // row after it has the same signs, but an answer came, and the answer wins.
    Expect({
        {.what = "loopback, whatever the routes say",
         .address = "127.0.0.9",
         .routes = {{"127.0.0.9", NO_ROUTE}},
         .expected = V::CHECKED},
        {.what = "IPv6 loopback",
         .address = "::1",
         .routes = {{"::1", NO_ROUTE}},
         .expected = V::CHECKED},
        {.what = "this computer's own address, its link down",
         .address = "10.1.0.5",
         .routes = {{"10.1.0.5", {Kind::LOCAL, 2}}},
         .expected = V::CHECKED,
         .links = {{2, DOWN}}},
        {.what = "no route",
         .address = "10.2.0.1",
         .routes = {{"10.2.0.1", NO_ROUTE}},
         .expected = V::OFFLINE,
         .why = "no route to 10.2.0.1"},
        {.what = "by the default route, link up",
         .address = "10.2.0.1",
         .routes = {{"10.2.0.1", BY_DEFAULT}},
         .expected = V::CHECKED},
        {.what = "by the default route, link down",
         .address = "10.2.0.1",
         .routes = {{"10.2.0.1", BY_DEFAULT}},
         .expected = V::OFFLINE,
         .why = "eth2 is down",
         .links = {{2, DOWN}}},
        {.what = "by the default route, carrier lost",
         .address = "fd00::7",
         .routes = {{"fd00::7", BY_DEFAULT}},
         .expected = V::OFFLINE,
         .why = "eth2 has no carrier",
         .links = {{2, NO_CARRIER}}},
        {.what = "on this computer's LAN, link up: the target's own failure",
         .address = "192.168.1.9",
         .routes = {{"192.168.1.9", ON_LAN}},
         .expected = V::CHECKED,
         .desktop = NO_NETWORK},
        {.what = "on this computer's LAN, carrier lost",
         .address = "192.168.1.9",
         .routes = {{"192.168.1.9", ON_LAN}},
         .expected = V::OFFLINE,
         .why = "eth3 has no carrier",
         .links = {{3, NO_CARRIER}}},
        {.what = "the kernel could not be asked: never held",
         .address = "10.2.0.1",
         .routes = {},
         .expected = V::CHECKED,
         .desktop = NO_NETWORK},
        {.what = "an interface that is gone: no sign",
         .address = "10.2.0.1",
         .routes = {{"10.2.0.1", Route(Kind::GATEWAY, 9, 0)}},
         .expected = V::CHECKED},
        {.what = "a VPN written as a route through its gateway, NetworkManager says no network",
         .address = "10.8.0.5",
         .routes = {{"10.8.0.5", VPN_VIA}},
         .expected = V::CHECKED,
         .desktop = NO_NETWORK},
        {.what = "the same VPN written as an on-link route",
         .address = "10.8.0.5",
         .routes = {{"10.8.0.5", VPN_ON_LINK}},
         .expected = V::CHECKED,
         .desktop = NO_NETWORK},
        {.what = "everything through a VPN: the desktop's word concerns it",
         .address = "10.2.0.1",
         .routes = {{"10.2.0.1", VPN_EVERYTHING}},
         .expected = V::OFFLINE,
         .why = "NetworkManager reports no network",
         .desktop = NO_NETWORK},
        {.what = "the VPN taken down: no route any more",
         .address = "10.8.0.5",
         .routes = {{"10.8.0.5", NO_ROUTE}},
         .expected = V::OFFLINE,
         .why = "no route to 10.8.0.0/24 since tun0 went down",
         .links = {{2, UP}},
         .before = VpnWayBefore()},
        {.what = "a split-tunnel VPN taken down: the default route took over",
         .address = "10.8.0.5",
         .routes = {{"10.8.0.5", BY_DEFAULT}},
         .expected = V::OFFLINE,
         .why = "no route to 10.8.0.0/24 since tun0 went down",
         .links = {{2, UP}},
         .before = VpnWayBefore()},
        {.what = "an answer through the default route after the VPN went: an answer",
         .address = "10.8.0.5",
         .routes = {{"10.8.0.5", BY_DEFAULT}},
         .expected = V::CHECKED,
         .failed = false,
         .outcome = HttpOutcome::ANSWERED,
         .links = {{2, UP}},
         .before = VpnWayBefore()},
    });
}

// The desktop's report counts only for the default route, and fresher evidence beats it: an
// answer through the same way within the interval, or a peer that spoke in the check itself.
TEST(OfflineVerdict, TheDesktopsWordAgainstEvidence) {
    // The default route with its link up gives no sign of trouble itself, so in these rows the
    // verdict turns on the desktop's report, on what the run saw and on the answers.
    const std::map<std::string, RouteToAddress> far = {{"10.2.0.1", BY_DEFAULT}};
    const std::string sameWay = BY_DEFAULT.Key();
    // With an interval of 60000 ms, an answer 1000 ms old overrules "no network" and one 60001 ms
    // old does not; nor does a fresh one by another way. A refusal, an odd status or a bad
    // certificate also proves that a peer spoke. A login page is treated differently: it can
    // itself produce an answer or a certificate, so both are judged PORTAL on the default route,
    // but not on the LAN. In the last rows, trouble noted during the run explains a failure even
    // though the signs are good at its end, and it does not undo an answer.
    Expect({
        {.what = "no network reported, nothing says otherwise",
         .address = "10.2.0.1",
         .routes = far,
         .expected = V::OFFLINE,
         .why = "NetworkManager reports no network",
         .desktop = NO_NETWORK},
        {.what = "no network reported, another target answered the same way a second ago",
         .address = "10.2.0.1",
         .routes = far,
         .expected = V::CHECKED,
         .desktop = NO_NETWORK,
         .links = {{2, UP}},
         .answeredWay = sameWay,
         .answeredAgoMs = 1000},
        {.what = "no network reported, the answer is older than the interval",
         .address = "10.2.0.1",
         .routes = far,
         .expected = V::OFFLINE,
         .why = "NetworkManager reports no network",
         .desktop = NO_NETWORK,
         .links = {{2, UP}},
         .answeredWay = sameWay,
         .answeredAgoMs = MINUTE + 1},
        {.what = "no network reported, the answer came another way",
         .address = "10.2.0.1",
         .routes = far,
         .expected = V::OFFLINE,
         .why = "NetworkManager reports no network",
         .desktop = NO_NETWORK,
         .links = {{2, UP}},
         .answeredWay = VPN_VIA.Key(),
         .answeredAgoMs = 1000},
        {.what = "no network reported, the target refused: a peer spoke",
         .address = "10.2.0.1",
         .routes = far,
         .expected = V::CHECKED,
         .desktop = NO_NETWORK,
         .outcome = HttpOutcome::REFUSED},
        {.what = "no network reported, a status not expected: a peer spoke",
         .address = "10.2.0.1",
         .routes = far,
         .expected = V::CHECKED,
         .desktop = NO_NETWORK,
         .outcome = HttpOutcome::UNEXPECTED_STATUS},
        {.what = "no network reported, a certificate refused: a peer spoke",
         .address = "10.2.0.1",
         .routes = far,
         .expected = V::CHECKED,
         .desktop = NO_NETWORK,
         .outcome = HttpOutcome::CERTIFICATE},
        {.what = "a certificate refused behind a login page: the page's own",
         .address = "10.2.0.1",
         .routes = far,
         .expected = V::PORTAL,
         .why = "NetworkManager reports a login page",
         .desktop = PORTAL,
         .outcome = HttpOutcome::CERTIFICATE},
        {.what = "an answer from behind a login page",
         .address = "10.2.0.1",
         .routes = far,
         .expected = V::PORTAL,
         .why = "NetworkManager reports a login page",
         .desktop = PORTAL,
         .failed = false,
         .outcome = HttpOutcome::ANSWERED},
        {.what = "an answer on this computer's LAN behind a login page",
         .address = "192.168.1.9",
         .routes = {{"192.168.1.9", ON_LAN}},
         .expected = V::CHECKED,
         .desktop = PORTAL,
         .failed = false,
         .outcome = HttpOutcome::ANSWERED},
        {.what = "the carrier came back before the check ended",
         .address = "10.2.0.1",
         .routes = far,
         .expected = V::OFFLINE,
         .why = "eth2 has no carrier while the check ran",
         .outcome = HttpOutcome::NO_ROUTE,
         .links = {{2, UP}},
         .carrierLostInRun = true},
        {.what = "no network reported at a moment of the run",
         .address = "10.2.0.1",
         .routes = far,
         .expected = V::OFFLINE,
         .why = "NetworkManager reports no network",
         .links = {{2, UP}},
         .noNetworkInRun = true},
        {.what = "a link that was down while an answer came: an answer",
         .address = "10.2.0.1",
         .routes = far,
         .expected = V::CHECKED,
         .failed = false,
         .outcome = HttpOutcome::ANSWERED,
         .links = {{2, UP}},
         .carrierLostInRun = true},
    });
}

// A name is judged by the address it resolved to; one that did not resolve only on evidence
// that this computer is offline.
TEST(OfflineVerdict, NamesByTheAddressTheyResolvedTo) {
    // The routes are listed by address and not by name, so asking for the route of "lan.test"
    // itself would find nothing.
    const std::map<std::string, RouteToAddress> noDefault = {{"192.168.1.9", ON_LAN},
                                                             {"192.168.1.2", {Kind::LOCAL, 3}}};
    Expect({
        {.what = "a name on the LAN without a default route",
         .address = "lan.test",
         .routes = noDefault,
         .expected = V::CHECKED,
         .desktop = NO_NETWORK,
         .resolved = "192.168.1.9"},
        {.what = "a name for this computer's own address",
         .address = "me.test",
         .routes = noDefault,
         .expected = V::CHECKED,
         .desktop = NO_NETWORK,
         .resolved = "192.168.1.2"},
        {.what = "a name resolved far away, its link down",
         .address = "web.test",
         .routes = {{"10.2.0.1", BY_DEFAULT}},
         .expected = V::OFFLINE,
         .why = "eth2 is down",
         .resolved = "10.2.0.1",
         .links = {{2, DOWN}, {3, UP}}},
        {.what = "a name not found while all is well",
         .address = "web.test",
         .routes = {},
         .expected = V::CHECKED,
         .outcome = HttpOutcome::NAME_NOT_FOUND},
        {.what = "a silent name server while all is well",
         .address = "web.test",
         .routes = {},
         .expected = V::CHECKED,
         .outcome = HttpOutcome::NAME_TIMEOUT},
        {.what = "a silent name server while the desktop reports no network",
         .address = "web.test",
         .routes = {},
         .expected = V::OFFLINE,
         .why = "NetworkManager reports no network",
         .desktop = NO_NETWORK,
         .outcome = HttpOutcome::NAME_TIMEOUT},
        {.what = "a name not found while no network is reported, but an answer came by the default "
                 "route",
         .address = "web.test",
         .routes = {},
         .expected = V::CHECKED,
         .desktop = NO_NETWORK,
         .outcome = HttpOutcome::NAME_NOT_FOUND,
         .links = {{2, UP}},
         .answeredWay = BY_DEFAULT.Key(),
         .answeredAgoMs = 1000},
        {.what = "a name not found with no interface connected",
         .address = "web.test",
         .routes = {},
         .expected = V::OFFLINE,
         .why = "no network interface is connected",
         .outcome = HttpOutcome::NAME_NOT_FOUND,
         .links = {{2, NO_CARRIER}}},
        {.what = "a name not found, its name server out of reach",
         .address = "web.test",
         .routes = {{"10.0.0.53", NO_ROUTE}},
         .expected = V::OFFLINE,
         .why = "the name server 10.0.0.53 cannot be reached: no route to 10.0.0.53",
         .outcome = HttpOutcome::NAME_NOT_FOUND,
         .links = {{2, UP}},
         .nameServers = {"10.0.0.53"}},
        {.what = "a name not found, one of two name servers in reach",
         .address = "web.test",
         .routes = {{"10.0.0.53", NO_ROUTE}, {"192.168.1.1", ON_LAN}},
         .expected = V::CHECKED,
         .outcome = HttpOutcome::NAME_NOT_FOUND,
         .links = {{3, UP}},
         .nameServers = {"10.0.0.53", "192.168.1.1"}},
    });
}

TEST(OfflineVerdict, HeldTargetKeepsItsMailCounterAndWaitsAnInterval) {
    TargetInfo target;
    target.m_interval = 5;
    // The target is in the middle of a check that follows a failed one: pending now, with the
    // failure as its previous status.
    target.m_status = STATUS_PENDING;
    target.m_prevStatus = STATUS_NG;
    target.m_mailCounter = 3;
    target.m_mailRemaining = 1;
    HoldTargetResult(target, 1000);
    EXPECT_EQ(target.m_status, STATUS_OFFLINE);
    // The previous status becomes the PENDING that was current, not the older STATUS_NG.
    EXPECT_EQ(target.m_prevStatus, STATUS_PENDING);
    // The hold must not use up a mail: the count stays at the 1 set above.
    EXPECT_EQ(target.m_mailRemaining, 1);
    EXPECT_EQ(target.m_updateTime, 1000);
    // The interval is in minutes and the times in seconds: 1000 + 5 * 60 = 1300. A held target
    // waits a full interval from the hold.
    EXPECT_EQ(target.m_nextUpdate, 1300);
    EXPECT_EQ(target.GetStatusImage(), IMAGE_OFFLINE);
    // The bound is inclusive: a check with a limit of 10000 ms that took 15000 ms is still taken
    // as a plain failure, and one millisecond more counts as a freeze.
    EXPECT_FALSE(WasFrozen(15000, 10000)) << "a check at its limit plus the slack failed";
    EXPECT_TRUE(WasFrozen(15001, 10000));
    // The 59 seconds show that the minute is cut, not rounded: the label stays at 14:02. The hour
    // is local time, so the expectation needs the time zone set to UTC.
    EXPECT_EQ(OfflineText(14 * 3600 + 2 * 60 + 59), // TZ=UTC0
              "This computer is offline: checks paused since 14:02");
}

// The kernel's answers where only loopback is up.
TEST(OfflineVerdict, KernelSignsInANamespaceWithOnlyLoopback) {
    RUN_OFFLINE_OR_SKIP();
    EXPECT_EQ(LookUpRoute("127.0.0.1").kind, Kind::LOCAL);
    EXPECT_EQ(LookUpRoute("10.23.0.1").kind, Kind::NONE);
    EXPECT_EQ(LookUpRoute("2001:db8::1").kind, Kind::NONE);
    // Text that is no address must give UNKNOWN and not NONE, since a target without a route is
    // held and one of unknown route is not.
    EXPECT_EQ(LookUpRoute("not-an-address").kind, Kind::UNKNOWN);
    const RouteToAddress loopback = LookUpRoute("127.0.0.1");
    const auto link = ReadLinkState(loopback.interfaceIndex);
    // Stops the test here when the link could not be read, because the next line dereferences it.
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->up && link->carrier);
    EXPECT_EQ(InterfaceName(loopback.interfaceIndex), "lo");
    EXPECT_FALSE(AnyLinkConnected()) << "loopback is no connection";
    // Leaves out the signs and the way before, so the verdict rests on the kernel's real answers,
    // with an empty desktop report and no evidence of earlier answers.
    const auto judge = [](const char* address, HttpOutcome outcome = HttpOutcome::NO_ROUTE) {
        CheckFacts facts;
        facts.address = address;
        facts.failed = true;
        facts.outcome = outcome;
        return JudgeCheck(facts, {}, ReachEvidence{}).verdict;
    };
    EXPECT_EQ(judge("10.23.0.1"), V::OFFLINE);
    EXPECT_EQ(judge("127.0.0.1"), V::CHECKED);
    // This name has no resolved address to route, so it is held on other evidence; just above,
    // AnyLinkConnected was found false.
    EXPECT_EQ(judge("web.local", HttpOutcome::NAME_NOT_FOUND), V::OFFLINE);
}

TEST(OfflineVerdict, NameServersFromResolvConf) {
    const std::string path = testing::TempDir() + "resolv.conf";
    {
        std::FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_TRUE(file);
        // Mixes what a reader must skip (a comment, other keywords, a nameserver line without an
        // address) with what it must accept: several blanks before the address and blanks after
        // it.
        std::fputs("# made by hand\nsearch example.test\nnameserver 10.0.0.53\n"
                   "options edns0\nnameserver   fd00::53  \nnameserver\n",
                   file);
        std::fclose(file);
    }
    // The order of the file is kept, and the trailing blanks are not part of the second address.
    EXPECT_EQ(ReadNameServers(path), (std::vector<std::string>{"10.0.0.53", "fd00::53"}));
    // A file that cannot be found gives an empty list, the same as one that names no server.
    EXPECT_TRUE(ReadNameServers(path + ".missing").empty());
}
