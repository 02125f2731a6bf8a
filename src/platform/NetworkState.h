#pragma once

// What the kernel knows about this computer's own connections: the route it would take to an
// address, and whether that route's interface is up and has a carrier. Asked only, never sent
// anywhere: a route lookup makes no packet.

#include <optional>
#include <string>

struct RouteToAddress {
    enum class Kind {
        UNKNOWN, // not a numeric address, or the kernel could not be asked
        NONE,    // no route: the network is unreachable from here
        LOCAL,   // an address of this computer
        ON_LINK, // on a network this computer is itself on
        GATEWAY, // through a router
    };
    Kind kind = Kind::UNKNOWN;
    int interfaceIndex = 0;
};

// The kernel's route to a numeric IPv4 or IPv6 address (an IPv6 zone after '%' is allowed).
RouteToAddress LookUpRoute(const std::string& numericAddress);

struct LinkState {
    bool up = true;      // administratively up and not reported down
    bool carrier = true; // a cable, a radio link, a peer
};

// The state of an interface by index; none when it is gone.
std::optional<LinkState> ReadLinkState(int interfaceIndex);

// What the desktop's network service says, where there is one.
struct DesktopReport {
    bool noNetwork = false; // no connection at all
    bool portal = false;    // the connection sits behind a login page
    bool connected = false; // a working connection to the internet
};
