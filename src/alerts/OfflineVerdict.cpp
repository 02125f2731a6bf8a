#include "alerts/OfflineVerdict.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <ctime>

namespace {
// Documentation addresses stand for "the internet" when a name's own address is not known;
// a route lookup for them sends nothing.
constexpr const char* INTERNET_V4 = "192.0.2.1";
constexpr const char* INTERNET_V6 = "2001:db8::1";

bool IsNumericAddress(const std::string& address) {
    const std::string bare = address.substr(0, address.find('%'));
    unsigned char bytes[16];
    return inet_pton(AF_INET, bare.c_str(), bytes) == 1 ||
           inet_pton(AF_INET6, bare.c_str(), bytes) == 1;
}

bool RouteIsDown(const RouteToAddress& route, const NetworkSigns& signs) {
    switch (route.kind) {
    case RouteToAddress::Kind::NONE:
        return true;
    case RouteToAddress::Kind::ON_LINK:
    case RouteToAddress::Kind::GATEWAY: {
        const auto link = signs.link(route.interfaceIndex);
        return link && (!link->up || !link->carrier);
    }
    case RouteToAddress::Kind::LOCAL:
    case RouteToAddress::Kind::UNKNOWN:
        break;
    }
    return false;
}

// A name's target is somewhere on the internet: offline when neither kind of it can be reached.
bool NoInternetRoute(const NetworkSigns& signs) {
    const RouteToAddress v4 = signs.route(INTERNET_V4);
    const RouteToAddress v6 = signs.route(INTERNET_V6);
    if (v4.kind == RouteToAddress::Kind::UNKNOWN && v6.kind == RouteToAddress::Kind::UNKNOWN) {
        return false;
    }
    return (v4.kind == RouteToAddress::Kind::UNKNOWN || RouteIsDown(v4, signs)) &&
           (v6.kind == RouteToAddress::Kind::UNKNOWN || RouteIsDown(v6, signs));
}

std::string ClockText(const char* format, Time64 t) {
    const std::time_t when = static_cast<std::time_t>(t);
    std::tm local{};
    localtime_r(&when, &local);
    char text[64] = "";
    std::strftime(text, sizeof text, format, &local);
    return text;
}
} // namespace

bool IsLoopbackAddress(const std::string& address) {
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

OfflineVerdict JudgeCheck(const std::string& address, bool failed, HttpOutcome outcome,
                          const DesktopReport& desktop, const NetworkSigns& signs) {
    if ((!failed && !desktop.portal) || IsLoopbackAddress(address)) {
        return OfflineVerdict::CHECKED;
    }
    if (IsNumericAddress(address)) {
        const RouteToAddress route = signs.route(address);
        if (failed && RouteIsDown(route, signs)) {
            return OfflineVerdict::OFFLINE;
        }
        if (route.kind == RouteToAddress::Kind::LOCAL ||
            route.kind == RouteToAddress::Kind::ON_LINK) {
            return OfflineVerdict::CHECKED; // signs about the internet say nothing here
        }
        if (desktop.portal) {
            return OfflineVerdict::PORTAL;
        }
        return desktop.noNetwork ? OfflineVerdict::OFFLINE : OfflineVerdict::CHECKED;
    }
    if (failed && NoInternetRoute(signs)) {
        return OfflineVerdict::OFFLINE;
    }
    if (desktop.portal) {
        return OfflineVerdict::PORTAL;
    }
    return desktop.noNetwork && outcome == HttpOutcome::NAME_NOT_FOUND ? OfflineVerdict::OFFLINE
                                                                       : OfflineVerdict::CHECKED;
}

bool WasFrozen(std::int64_t durationMs, long totalLimitMs) {
    return durationMs > totalLimitMs + FROZEN_SLACK_MS;
}

void HoldTargetResult(TargetInfo& target, Time64 now) {
    target.m_updateTime = now;
    target.m_nextUpdate = now + static_cast<std::uint32_t>(target.m_interval * 60u);
    target.m_prevStatus = target.m_status;
    target.m_status = STATUS_OFFLINE;
}

std::string OfflineText(Time64 since, bool portal) {
    return std::string(portal ? "This computer is behind a login page"
                              : "This computer is offline") +
           ": checks paused since " + ClockText("%H:%M", since);
}

std::string ResumedText(Time64 since) {
    return "This computer is online again: checks resumed (paused since " +
           ClockText("%H:%M", since) + ")";
}
