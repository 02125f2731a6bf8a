/*
 * Decides whether a failed check says something about the target or about this computer's own
 * network. JudgeCheck is the centre: it gets the way to the address from JudgeWay, which reads
 * routes and links from NetworkSigns, and adds the signs RunSigns gathered while the check ran.
 * The desktop's report is asked last and concerns the default route; answers noted in
 * ReachEvidence can contradict its "no network". The way a target had before is passed in, so that
 * a lost VPN is recognised even when another route takes over.
 */
#include "alerts/OfflineVerdict.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <ctime>
#include <utility>

namespace {
std::string ClockText(const char* format, Time64 t) {
    const std::time_t when = static_cast<std::time_t>(t);
    std::tm local{};
    // Fills a tm of our own; localtime would use one shared by the whole process.
    localtime_r(&when, &local);
    char text[64] = "";
    std::strftime(text, sizeof text, format, &local);
    return text;
}

std::string LinkWords(const std::string& name) {
    return name.empty() ? std::string("its network interface") : name;
}

constexpr const char* DESKTOP_NO_NETWORK = "NetworkManager reports no network";
constexpr const char* DESKTOP_PORTAL = "NetworkManager reports a login page";

// The desktop's "no network" holds a failure only while no answer through the same way, within
// the target's interval, says otherwise.
bool DesktopSaysOffline(const CheckFacts& check, const DesktopReport& desktop,
                        const ReachEvidence& evidence, const std::string& wayKey) {
    // With the check at 600 s and an interval of 60 s, an answer at 545 s on the same way
    // overrules the desktop, while one at 530 s is too old.
    return (desktop.noNetwork || check.run.desktopNoNetwork) &&
           !evidence.AnsweredSince(wayKey, check.nowMs - check.intervalMs);
}

// Why the name servers of this computer cannot be reached, when none of them can; empty when
// one can or none is known (a resolver on this computer itself says nothing of its own).
std::string NameServersDown(const NetworkSigns& signs) {
    // One server that may be reachable settles it, hence the early returns. The reason of the
    // first server stands for all of them, which keeps the notice short.
    std::string why;
    for (const std::string& server : signs.nameServers()) {
        if (!IsNumericAddress(server) || IsLoopbackAddress(server)) {
            return {};
        }
        const WayOut way = JudgeWay(server, signs);
        if (!way.down) {
            return {};
        }
        if (why.empty()) {
            why = "the name server " + server + " cannot be reached: " + way.why;
        }
    }
    return why;
}
} // namespace

// True where the outcome shows that something at the other end replied, even if the check failed.
// Such an outcome proves the network worked, so it is not held on the desktop's word and counts as
// an answer in HoldBook.
bool PeerSpoke(HttpOutcome outcome) {
    switch (outcome) {
    case HttpOutcome::ANSWERED:
    case HttpOutcome::REFUSED:
    case HttpOutcome::NO_ANSWER:
    case HttpOutcome::CLOSED:
    case HttpOutcome::NOT_HTTP:
    case HttpOutcome::UNEXPECTED_STATUS: // a status came back
    case HttpOutcome::CERTIFICATE:       // a TLS handshake was made
        return true;
    default:
        return false;
    }
}

bool IsLoopbackAddress(const std::string& address) {
    // inet_pton does not take a zone suffix, so "::1%lo" is cut to "::1". Without a '%' the whole
    // text is kept.
    const std::string bare = address.substr(0, address.find('%'));
    unsigned char bytes[16];
    if (inet_pton(AF_INET, bare.c_str(), bytes) == 1) {
        return bytes[0] == 127;
    }
    if (inet_pton(AF_INET6, bare.c_str(), bytes) == 1) {
        static const unsigned char LOOPBACK[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return std::equal(bytes, bytes + 16, LOOPBACK);
    }
    return bare == "localhost";
}

WayOut JudgeWay(const std::string& address, const NetworkSigns& signs, const WayOut* before) {
    WayOut way;
    if (IsLoopbackAddress(address)) {
        way.scope = TargetScope::HERE;
        way.key = "loopback";
        return way;
    }
    const RouteToAddress route = signs.route(address);
    switch (route.kind) {
    case RouteToAddress::Kind::UNKNOWN:
        return way; // no sign either way
    case RouteToAddress::Kind::LOCAL:
        way.scope = TargetScope::HERE;
        way.key = "local";
        return way;
    case RouteToAddress::Kind::NONE:
        way.down = true;
        // A local target stays HERE when its route vanishes, so it is not counted among those
        // beyond this computer's networks.
        way.scope =
            before && before->scope != TargetScope::UNKNOWN ? before->scope : TargetScope::BEYOND;
        // A default route has no network worth naming, so in that case the address itself is named
        // below.
        if (before && !before->network.empty() && !before->byDefault) {
            // The words keep the way that is gone, so that a VPN's loss is named as such.
            way.network = before->network;
            way.linkName = before->linkName;
            way.why =
                "no route to " + way.network + " since " + LinkWords(way.linkName) + " went down";
        } else {
            way.why = "no route to " + address;
        }
        return way;
    case RouteToAddress::Kind::ON_LINK:
    case RouteToAddress::Kind::GATEWAY:
        break;
    }
    way.key = route.Key();
    way.network = route.network;
    way.linkName = signs.linkName(route.interfaceIndex);
    // A network this computer is on itself is here, unless it is everything (a default route
    // into a tunnel); without the table's entry, a router means the default route.
    const bool onLink = route.kind == RouteToAddress::Kind::ON_LINK;
    // A length of 0 is the default route, a negative one means no table entry was found. A router
    // with /8 is a way of its own, a router with -1 counts as default, and a network on the link
    // with -1 does not.
    way.byDefault = route.prefixLength == 0 || (!onLink && route.prefixLength < 0);
    // On the link with /24 is HERE; on the link with /0, as in a tunnel, is BEYOND, as is whatever
    // goes through a router.
    way.scope = onLink && route.prefixLength != 0 ? TargetScope::HERE : TargetScope::BEYOND;
    // Without information on the link the way is not called down, since a missing sign proves
    // nothing.
    if (const auto link = signs.link(route.interfaceIndex)) {
        if (!link->up) {
            way.down = true;
            way.why = LinkWords(way.linkName) + " is down";
        } else if (!link->carrier) {
            way.down = true;
            way.why = LinkWords(way.linkName) + " has no carrier";
        }
    }
    // Comes after the link's state, so a dead interface is named first. The key stays that of the
    // default route, because that is the way a check would take now.
    if (!way.down && way.byDefault && before && !before->byDefault && !before->network.empty()) {
        // The target's own network went away (a VPN taken down) and the default route took
        // over: a failure now says nothing of the target.
        way.down = true;
        way.why = "no route to " + before->network + " since " + LinkWords(before->linkName) +
                  " went down";
    }
    return way;
}

void RunSigns::Note(const WayOut& way, const DesktopReport& desktop) {
    // The first loss is kept, even if the way is back before the check ends: a short drop can
    // already have broken the connection.
    if (way.down && !wayDown) {
        wayDown = true;
        wayDownWhy = way.why;
    }
    desktopNoNetwork = desktopNoNetwork || desktop.noNetwork;
    desktopPortal = desktopPortal || desktop.portal;
}

void ReachEvidence::NoteAnswer(const std::string& wayKey, std::int64_t atMs) {
    if (!wayKey.empty()) {
        std::int64_t& last = m_lastAnswer[wayKey];
        // Checks can finish out of order, so an older answer must not move the time back.
        last = std::max(last, atMs);
    }
}

bool ReachEvidence::AnsweredSince(const std::string& wayKey, std::int64_t sinceMs) const {
    const auto it = m_lastAnswer.find(wayKey);
    return it != m_lastAnswer.end() && it->second >= sinceMs;
}

Judgement JudgeCheck(const CheckFacts& check, const DesktopReport& desktop,
                     const ReachEvidence& evidence, const NetworkSigns& signs,
                     const WayOut* before) {
    Judgement j;
    if (IsLoopbackAddress(check.address)) {
        j.scope = TargetScope::HERE;
        return j;
    }
    // Changes j itself, so the way and scope found so far go out with the verdict; they must be
    // set before it is called.
    const auto hold = [&j](OfflineVerdict verdict, std::string why) {
        j.verdict = verdict;
        j.why = std::move(why);
        return j;
    };
    // For a name this is the address found by this very check; it is empty when the lookup failed,
    // which leads to the second half below.
    const std::string address = IsNumericAddress(check.address) ? check.address : check.resolved;
    if (!address.empty()) {
        j.way = JudgeWay(address, signs, before);
        j.scope = j.way.scope;
        // Only failures are held for a way that is down. A check that succeeded has proved the
        // opposite.
        if (check.failed && j.way.down) {
            return hold(OfflineVerdict::OFFLINE, j.way.why);
        }
        // The way works now but did not during the run. HoldBook clears these signs in what it
        // stores, so the next judging can release the target.
        if (check.failed && check.run.wayDown) {
            return hold(OfflineVerdict::OFFLINE, check.run.wayDownWhy + " while the check ran");
        }
        if (j.scope != TargetScope::BEYOND || !j.way.byDefault) {
            return j; // the kernel's word alone concerns this way
        }
        // Holds successful checks too, because a login page can answer in the target's place.
        if (desktop.portal || check.run.desktopPortal) {
            return hold(OfflineVerdict::PORTAL, DESKTOP_PORTAL);
        }
        if (check.failed && !PeerSpoke(check.outcome) &&
            DesktopSaysOffline(check, desktop, evidence, j.way.key)) {
            return hold(OfflineVerdict::OFFLINE, DESKTOP_NO_NETWORK);
        }
        return j;
    }
    // A name that did not resolve: somewhere beyond, unless it was found here before.
    j.scope = before && before->scope != TargetScope::UNKNOWN ? before->scope : TargetScope::BEYOND;
    // From the plainest cause to the vaguest: no link at all, then unreachable name servers, then
    // a way lost during the run.
    if (check.failed) {
        if (!signs.anyLinkConnected()) {
            return hold(OfflineVerdict::OFFLINE, "no network interface is connected");
        }
        if (const std::string why = NameServersDown(signs); !why.empty()) {
            return hold(OfflineVerdict::OFFLINE, why);
        }
        if (check.run.wayDown) {
            return hold(OfflineVerdict::OFFLINE, check.run.wayDownWhy + " while the check ran");
        }
    }
    if (desktop.portal || check.run.desktopPortal) {
        return hold(OfflineVerdict::PORTAL, DESKTOP_PORTAL);
    }
    // Without an address there is no way to ask about, so answers on the last known default route
    // stand in for it.
    if (check.failed && DesktopSaysOffline(check, desktop, evidence, evidence.DefaultWay())) {
        return hold(OfflineVerdict::OFFLINE, DESKTOP_NO_NETWORK);
    }
    return j;
}

bool WasFrozen(std::int64_t durationMs, long totalLimitMs) {
    // Exactly the limit plus the slack still counts as a normal run.
    return durationMs > totalLimitMs + FROZEN_SLACK_MS;
}

void HoldTargetResult(TargetInfo& target, Time64 now) {
    target.m_updateTime = now;
    // The product is cut to 32 bits before it is added, just as in PullInFutureChecks; reckoned
    // differently, that function could find the check too far ahead and move it. An interval of 5
    // gives now + 300.
    target.m_nextUpdate = now + static_cast<std::uint32_t>(target.m_interval * 60u);
    // Must precede the next line, or the status before the hold is lost. A second hold in a row
    // makes both STATUS_OFFLINE.
    target.m_prevStatus = target.m_status;
    target.m_status = STATUS_OFFLINE;
}

std::string OfflineText(Time64 since, bool portal) {
    return std::string(portal ? "This computer is behind a login page"
                              : "This computer is offline") +
           ": checks paused since " + ClockText("%H:%M", since);
}

// The time is in seconds, so HoldBook divides its milliseconds first. With computer false, as
// after a long pause of single targets, it reads "Checks resumed (paused since 14:02)".
std::string ResumedText(Time64 since, bool computer) {
    return std::string(computer ? "This computer is online again: checks resumed"
                                : "Checks resumed") +
           " (paused since " + ClockText("%H:%M", since) + ")";
}
