#pragma once

// Whether a failed check says something about its target, or only that this computer is
// offline. Decided from positive local signs alone, and cheaply: a failure is judged while
// the next check waits.

#include "platform/NetworkState.h"
#include "platform/VxHttp.h"
#include "targets/TargetInfo.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Where the signs come from; tests put stand-ins here.
struct NetworkSigns {
    std::function<RouteToAddress(const std::string&)> route = LookUpRoute;
    std::function<std::optional<LinkState>(int)> link = ReadLinkState;
};

enum class OfflineVerdict {
    CHECKED, // the check was made: its result counts
    OFFLINE, // this computer could not reach the target's network at all
    PORTAL,  // a login page stood between: whatever came back was not the target's
};

// An address in 127.0.0.0/8 or ::1 (and "localhost"): always this computer.
bool IsLoopbackAddress(const std::string& address);

// For a check of this address, failed or answered. Loopback and this computer's own addresses
// and networks are never held back. A numeric address is judged by its own route: none, or
// its interface down or without carrier, means offline. A name is judged by the route to the
// internet, and is offline when it cannot be resolved while the desktop reports no network.
// While the desktop reports a login page, targets outside this computer's networks are not
// checked at all, answered or not; while it reports no network, their failures are offline.
OfflineVerdict JudgeCheck(const std::string& address, bool failed, HttpOutcome outcome,
                          const DesktopReport& desktop, const NetworkSigns& signs = {});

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
std::string ResumedText(Time64 since);
