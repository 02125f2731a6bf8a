#pragma once

// Whether a failed check says something about its target, or only that this computer could
// not reach it. A check is held back only on evidence that this computer could not reach that
// target then, never on one sign that fresher evidence contradicts: the kernel's word on the
// route the target really uses, seen at any moment while the check ran, beats the desktop's
// report, and an answer through the same way out beats the desktop's "no network". Decided
// cheaply: a failure is judged while the next check waits.

#include "platform/NetworkState.h"
#include "platform/VxHttp.h"
#include "targets/TargetInfo.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Where the signs come from; tests put stand-ins here.
struct NetworkSigns {
    std::function<RouteToAddress(const std::string&)> route = LookUpRoute;
    std::function<std::optional<LinkState>(int)> link = ReadLinkState;
    std::function<std::string(int)> linkName = InterfaceName;
    std::function<bool()> anyLinkConnected = AnyLinkConnected;
    std::function<std::vector<std::string>()> nameServers = [] { return ReadNameServers(); };
};

enum class OfflineVerdict {
    CHECKED, // the check was made: its result counts
    OFFLINE, // this computer could not reach the target
    PORTAL,  // a login page stood between: whatever came back was not the target's
};

// Where a target lies as seen from here.
enum class TargetScope {
    UNKNOWN,
    HERE,   // loopback, this computer's own addresses and the networks it is on itself
    BEYOND, // through a router or a tunnel
};

// How a target's address is reached now: whether that way is down, and why, in words.
struct WayOut {
    TargetScope scope = TargetScope::UNKNOWN;
    bool down = false;
    std::string why;        // "no route to 10.8.0.0/24 since tun0 went down", when down
    std::string key;        // one text per interface and router; empty when not known
    bool byDefault = false; // through the default route: the desktop's word concerns it
    std::string network;    // the table entry's network, to name it once it is gone
    std::string linkName;   // its interface's name
};

// The way to a numeric address (loopback included), judged from the kernel's signs. before is
// the way last seen for it, for the words when it is gone.
WayOut JudgeWay(const std::string& address, const NetworkSigns& signs,
                const WayOut* before = nullptr);

// What was seen of this computer while one check ran: at its start, at every change the kernel
// or the desktop announced, and at its end.
struct RunSigns {
    bool wayDown = false;
    std::string wayDownWhy;
    bool desktopNoNetwork = false;
    bool desktopPortal = false;
    void Note(const WayOut& way, const DesktopReport& desktop);
};

// Answers seen, by way out, on a clock that does not step: proof that this computer reached
// that far through it then.
class ReachEvidence {
public:
    void NoteAnswer(const std::string& wayKey, std::int64_t atMs);
    bool AnsweredSince(const std::string& wayKey, std::int64_t sinceMs) const;
    // The key of the way the default route takes, for names that did not resolve.
    void SetDefaultWay(std::string key) { m_defaultWay = std::move(key); }
    const std::string& DefaultWay() const { return m_defaultWay; }

private:
    std::map<std::string, std::int64_t> m_lastAnswer;
    std::string m_defaultWay;
};

// One check as it ended.
struct CheckFacts {
    std::string address;  // as the target names it
    std::string resolved; // the numeric address a name resolved to; empty when it did not
    bool failed = false;
    HttpOutcome outcome = HttpOutcome::OTHER;
    RunSigns run;
    std::int64_t nowMs = 0;      // on the clock of the evidence
    std::int64_t intervalMs = 0; // the target's interval: how fresh an answer must be
};

struct Judgement {
    OfflineVerdict verdict = OfflineVerdict::CHECKED;
    TargetScope scope = TargetScope::UNKNOWN;
    std::string why; // for a held check: its evidence, in words
    WayOut way;      // the way the check took, as far as known
};

// For a check of this address, failed or answered. Loopback and this computer's own addresses
// and networks are never held back. An address (a name's, once resolved) is judged by its own
// route: none, or its interface down or without carrier, at any moment of the run, means
// offline. Beyond this computer's networks, through the default route: while the desktop
// reports a login page, nothing that came back counts; while it reports no network, a failure
// counts only where a peer spoke (a refusal, a cut connection) or where another target answered
// through the same way within the target's interval. A name that did not resolve is held only
// when no interface is connected, its name servers cannot be reached, or the desktop reports
// no network that no answer contradicts.
Judgement JudgeCheck(const CheckFacts& check, const DesktopReport& desktop,
                     const ReachEvidence& evidence, const NetworkSigns& signs = {},
                     const WayOut* before = nullptr);

// Outcomes in which something on the far side spoke (an answer, a refusal, a connection that
// was made and then cut): the way there worked.
bool PeerSpoke(HttpOutcome outcome);

// An address in 127.0.0.0/8 or ::1 (and "localhost"): always this computer.
bool IsLoopbackAddress(const std::string& address);

// A failed check that took longer than its time limits allow, by more than a few seconds, did
// not fail: the program was frozen (stopped, or the computer asleep) while it ran.
inline constexpr long FROZEN_SLACK_MS = 5000;
bool WasFrozen(std::int64_t durationMs, long totalLimitMs);

// What a held check leaves in its target: the time it was tried and the next one an interval
// later, the offline state (the old one kept as previous); the mail counter stays.
void HoldTargetResult(TargetInfo& target, Time64 now);

// "This computer is offline: checks paused since 14:02" (local time of since), or "... behind
// a login page: ..." for a portal.
std::string OfflineText(Time64 since, bool portal = false);
// "This computer is online again: checks resumed (paused since 14:02)"; without computer, for
// targets held on their own: "Checks resumed (paused since 14:02)".
std::string ResumedText(Time64 since, bool computer = true);
