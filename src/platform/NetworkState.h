#pragma once

// What the kernel knows about this computer's own connections: the route it would take to an
// address, and whether that route's interface is up and has a carrier. Asked only, never sent
// anywhere: a route lookup makes no packet.

#include <optional>
#include <string>
#include <vector>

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
    std::string gateway = {}; // the router's address, for GATEWAY
    // The routing table's entry that matched: its prefix length (0 for the default route, -1
    // when the kernel did not say) and its network ("10.8.0.0/24").
    int prefixLength = -1;
    std::string network = {};

    // One text per way out of this computer: the interface and the router, if any.
    std::string Key() const { return std::to_string(interfaceIndex) + "/" + gateway; }
    // Through the default route, or a route the kernel did not describe: the way to "the
    // internet" rather than to a network this computer was told of in particular.
    bool ByDefault() const { return prefixLength <= 0; }
};

// The kernel's route to a numeric IPv4 or IPv6 address (an IPv6 zone after '%' is allowed).
RouteToAddress LookUpRoute(const std::string& numericAddress);

// Whether the text is a numeric IPv4 or IPv6 address (an IPv6 zone after '%' allowed).
bool IsNumericAddress(const std::string& address);

struct LinkState {
    bool up = true;      // administratively up and not reported down
    bool carrier = true; // a cable, a radio link, a peer
};

// The state of an interface by index; none when it is gone.
std::optional<LinkState> ReadLinkState(int interfaceIndex);
// Its name ("eth0"); empty when it is gone.
std::string InterfaceName(int interfaceIndex);
// Whether any interface but loopback is up with a carrier.
bool AnyLinkConnected();

// The name servers of a resolv.conf file, in its order.
std::vector<std::string> ReadNameServers(const std::string& path = "/etc/resolv.conf");

// The kernel's announcements of changed links, addresses and routes, as a descriptor to watch
// for reading. Drain() reads what waits and tells whether anything came.
class KernelNetworkEvents {
public:
    KernelNetworkEvents();
    ~KernelNetworkEvents();
    KernelNetworkEvents(const KernelNetworkEvents&) = delete;
    KernelNetworkEvents& operator=(const KernelNetworkEvents&) = delete;
    int Descriptor() const { return m_fd; }
    bool Drain();

private:
    int m_fd = -1;
};

// What the desktop's network service says, where there is one and it answers.
struct DesktopReport {
    bool noNetwork = false; // no connection at all
    bool portal = false;    // the connection sits behind a login page
    bool connected = false; // a working connection to the internet
};
