/*
 * Reads the network's state from the kernel and from a resolver file. A route lookup turns address
 * text into bytes, asks the kernel over netlink for the route, and for a unicast route asks again
 * for the table entry behind it. Link state comes from ioctl and getifaddrs, while changes arrive
 * on a separate netlink socket that joins multicast groups. The lookup sockets and the request
 * counter are kept per thread, so lookups on several threads need no lock and cannot take each
 * other's replies.
 */
#include "platform/NetworkState.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <utility>

namespace {
// Owns one descriptor and closes it once: a move leaves -1 behind, which the destructor skips. A
// failed open is also held as -1, so users test Get() before use.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};
} // namespace

namespace {
// One socket per thread, kept: opening one costs more than the lookup itself.
int RouteSocket() {
    thread_local const Fd sock = [] {
        Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
        // The kernel answers at once; the limit only guards against a kernel that does not.
        const timeval limit{1, 0};
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return fd;
    }();
    return sock.Get();
}

std::string AddressText(int family, const void* bytes) {
    char text[INET6_ADDRSTRLEN] = "";
    return ::inet_ntop(family, bytes, text, sizeof text) ? text : std::string();
}

// What one RTM_GETROUTE answers; fibMatch asks for the table's entry rather than the route
// made for this one address.
struct RouteReply {
    // Separates "no answer" from "no route": LookUpRoute reports NONE for a refusal, but leaves
    // its result as constructed when this is false.
    bool asked = false; // false: the kernel could not be asked, or answered nothing we know
    bool refused = false;
    unsigned char type = RTN_UNSPEC;
    int prefixLength = -1;
    int interfaceIndex = 0;
    std::string gateway;
    std::string destination;
};

// Sends one request and reads its reply on this thread's socket. The bytes must be in network
// order, 4 of them for AF_INET or 16 for AF_INET6. Any failure to send, receive or recognise the
// reply returns with asked still false.
RouteReply AskKernel(int family, const unsigned char* bytes, int length, bool fibMatch) {
    thread_local unsigned sequence = 0;
    RouteReply answer;
    const int sock = RouteSocket();
    if (sock < 0) {
        return answer;
    }
    struct {
        nlmsghdr header;
        rtmsg route;
        char attributes[64];
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = ++sequence;
    request.route.rtm_family = static_cast<unsigned char>(family);
    // The whole address must match: 4 bytes give a length of 32 bits, 16 bytes give 128.
    request.route.rtm_dst_len = static_cast<unsigned char>(length * 8);
    request.route.rtm_flags = fibMatch ? RTM_F_FIB_MATCH : 0;
    // The attribute starts at the aligned end of the message so far, which is why nlmsg_len is set
    // before this and raised afterwards. For IPv4 it goes from 28 to 36 bytes, for IPv6 from 28 to
    // 48.
    auto* destination = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request.header) +
                                                  NLMSG_ALIGN(request.header.nlmsg_len));
    destination->rta_type = RTA_DST;
    destination->rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
    std::memcpy(RTA_DATA(destination), bytes, static_cast<std::size_t>(length));
    request.header.nlmsg_len =
        NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(destination->rta_len);

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(sock, &request, request.header.nlmsg_len, 0,
                 reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
        return answer;
    }
    alignas(nlmsghdr) char reply[8192];
    nlmsghdr* header = nullptr;
    // A late answer to an earlier request that timed out is passed over.
    do {
        // After the one-second receive limit this returns -1, and the lookup ends as not asked.
        const ssize_t got = ::recv(sock, reply, sizeof reply, 0);
        if (got <= 0) {
            return answer;
        }
        header = reinterpret_cast<nlmsghdr*>(reply);
        if (!NLMSG_OK(header, static_cast<unsigned>(got))) {
            return answer;
        }
    } while (header->nlmsg_seq != request.header.nlmsg_seq);
    if (header->nlmsg_type == NLMSG_ERROR) {
        // The kernel sends the error as a negative errno. EINVAL is among the refusals because a
        // blackhole route is reported that way; other errors leave the question unanswered.
        const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
        // Unreachable and prohibited routes are refusals too: nothing goes out that way.
        if (error == ENETUNREACH || error == EHOSTUNREACH || error == EACCES || error == EINVAL) {
            answer.asked = true;
            answer.refused = true;
        }
        return answer;
    }
    if (header->nlmsg_type != RTM_NEWROUTE) {
        return answer;
    }
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
    answer.asked = true;
    answer.type = route->rtm_type;
    answer.prefixLength = route->rtm_dst_len;
    int attributesLeft = static_cast<int>(RTM_PAYLOAD(header));
    for (auto* a = RTM_RTA(route); RTA_OK(a, attributesLeft); a = RTA_NEXT(a, attributesLeft)) {
        if (a->rta_type == RTA_OIF) {
            // Copied rather than read through a cast pointer, which keeps clear of alignment and
            // aliasing rules.
            std::memcpy(&answer.interfaceIndex, RTA_DATA(a), sizeof(int));
        } else if (a->rta_type == RTA_GATEWAY) {
            answer.gateway = AddressText(family, RTA_DATA(a));
        } else if (a->rta_type == RTA_VIA) {
            // The next hop may be of another family than the destination, such as an IPv6 router
            // for an IPv4 route, so the attribute's own family decides how it is written.
            const auto* via = static_cast<const rtvia*>(RTA_DATA(a));
            answer.gateway = AddressText(via->rtvia_family, via->rtvia_addr);
            if (answer.gateway.empty()) {
                // A next hop that cannot be written as text still has to leave gateway non-empty,
                // or LookUpRoute would class the route as ON_LINK.
                answer.gateway = "via";
            }
        } else if (a->rta_type == RTA_DST) {
            answer.destination = AddressText(family, RTA_DATA(a));
        }
    }
    return answer;
}

// Tries IPv4, then IPv6. The buffer must hold 16 bytes for either, and the outputs mean something
// only when this returns true.
bool ParseNumeric(const std::string& address, int& family, int& length, unsigned char* bytes) {
    // inet_pton accepts no zone, so fe80::1%eth0 is parsed as fe80::1.
    const std::string bare = address.substr(0, address.find('%'));
    family = AF_INET;
    length = 4;
    if (inet_pton(AF_INET, bare.c_str(), bytes) == 1) {
        return true;
    }
    family = AF_INET6;
    length = 16;
    return inet_pton(AF_INET6, bare.c_str(), bytes) == 1;
}
} // namespace

bool IsNumericAddress(const std::string& address) {
    int family = 0;
    int length = 0;
    unsigned char bytes[16];
    return ParseNumeric(address, family, length, bytes);
}

// Classifies the route first, then adds the table entry where there is one to tell apart. Text
// that is not a numeric address gives a default result without asking the kernel; no name is
// resolved.
RouteToAddress LookUpRoute(const std::string& numericAddress) {
    int family = 0;
    int length = 0;
    unsigned char bytes[16];
    if (!ParseNumeric(numericAddress, family, length, bytes)) {
        return {};
    }
    const RouteReply route = AskKernel(family, bytes, length, false);
    RouteToAddress found;
    if (!route.asked) {
        return found;
    }
    if (route.refused) {
        found.kind = RouteToAddress::Kind::NONE;
        return found;
    }
    found.interfaceIndex = route.interfaceIndex;
    found.gateway = route.gateway;
    switch (route.type) {
    case RTN_LOCAL:
        // Addresses of this machine end here, without a prefix length or network.
        found.kind = RouteToAddress::Kind::LOCAL;
        return found;
    case RTN_UNICAST:
        found.kind =
            route.gateway.empty() ? RouteToAddress::Kind::ON_LINK : RouteToAddress::Kind::GATEWAY;
        break;
    case RTN_UNREACHABLE:
    case RTN_BLACKHOLE:
    case RTN_PROHIBIT:
        found.kind = RouteToAddress::Kind::NONE;
        return found;
    default:
        return found;
    }
    // The route made for this address says not which entry of the table it came from: a VPN's
    // network and the default route look alike there. The table's own entry tells.
    const RouteReply entry = AskKernel(family, bytes, length, true);
    // If the second question fails, the kind, interface and gateway already found still stand;
    // only the prefix length and network stay unset.
    if (entry.asked && !entry.refused && entry.type == RTN_UNICAST) {
        found.prefixLength = entry.prefixLength;
        found.network =
            (entry.destination.empty() ? std::string(family == AF_INET ? "0.0.0.0" : "::")
                                       : entry.destination) +
            "/" + std::to_string(entry.prefixLength);
    }
    return found;
}

std::optional<LinkState> ReadLinkState(int interfaceIndex) {
    // The flags of this network namespace's interface (sysfs may show another namespace's),
    // name and flags through one kept socket.
    thread_local const Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // The index and the flags share a union in ifreq, so the order matters: the first ioctl turns
    // the index into a name, and the second finds the interface by that name and overwrites the
    // index with flags.
    ifreq request{};
    request.ifr_ifindex = interfaceIndex;
    if (interfaceIndex <= 0 || sock.Get() < 0 || ::ioctl(sock.Get(), SIOCGIFNAME, &request) < 0 ||
        ::ioctl(sock.Get(), SIOCGIFFLAGS, &request) < 0) {
        return std::nullopt;
    }
    // ifr_flags is a signed short; going through unsigned short keeps a set top bit from spreading
    // into the upper bits.
    const unsigned flags = static_cast<unsigned short>(request.ifr_flags);
    LinkState state;
    state.up = (flags & IFF_UP) != 0;
    // RUNNING: operationally up, which needs the carrier (the 16 bits here hold no LOWER_UP).
    state.carrier = state.up && (flags & IFF_RUNNING) != 0;
    return state;
}

std::string InterfaceName(int interfaceIndex) {
    char name[IF_NAMESIZE] = "";
    return interfaceIndex > 0 && ::if_indextoname(static_cast<unsigned>(interfaceIndex), name)
               ? name
               : std::string();
}

// Stops at the first interface that is up and running, loopback aside. False therefore means that
// the list was read and held none.
bool AnyLinkConnected() {
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) {
        return true; // not known: no sign of being offline
    }
    bool connected = false;
    for (const ifaddrs* each = all; each && !connected; each = each->ifa_next) {
        const unsigned flags = each->ifa_flags;
        connected =
            (flags & IFF_LOOPBACK) == 0 && (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0;
    }
    ::freeifaddrs(all);
    return connected;
}

// Keeps the file's order and any duplicates. A file that cannot be opened gives an empty list, and
// words after the address are ignored.
std::vector<std::string> ReadNameServers(const std::string& path) {
    std::vector<std::string> servers;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string keyword;
        std::string address;
        if (words >> keyword >> address && keyword == "nameserver") {
            servers.push_back(address);
        }
    }
    return servers;
}

// Joins the groups for link, address and route changes of both families. If the socket or the bind
// fails, m_fd is -1 and Drain() reports no change. The socket must be non-blocking, since Drain()
// reads until nothing is left.
KernelNetworkEvents::KernelNetworkEvents()
    : m_fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE)) {
    if (m_fd < 0) {
        return;
    }
    sockaddr_nl groups{};
    groups.nl_family = AF_NETLINK;
    groups.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                       RTMGRP_IPV6_ROUTE;
    if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&groups), sizeof groups) < 0) {
        ::close(std::exchange(m_fd, -1));
    }
}

KernelNetworkEvents::~KernelNetworkEvents() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

// Empties the queue without parsing it, so a burst of many announcements yields a single true and
// the next call starts afresh.
bool KernelNetworkEvents::Drain() {
    bool any = false;
    alignas(nlmsghdr) char buffer[8192];
    while (m_fd >= 0) {
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == ENOBUFS) {
            any = true; // announcements were lost: something changed
            continue;
        }
        // Normally the queue is empty here (EAGAIN); other errors end the loop too, keeping what
        // was already noticed.
        if (got <= 0) {
            break;
        }
        any = true;
    }
    return any;
}
