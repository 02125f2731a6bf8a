#include "platform/NetworkState.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <utility>

namespace {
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

RouteToAddress LookUpRoute(const std::string& numericAddress) {
    const std::string bare = numericAddress.substr(0, numericAddress.find('%'));
    unsigned char bytes[16];
    int family = AF_INET;
    int length = 4;
    if (inet_pton(AF_INET, bare.c_str(), bytes) != 1) {
        if (inet_pton(AF_INET6, bare.c_str(), bytes) != 1) {
            return {};
        }
        family = AF_INET6;
        length = 16;
    }
    // One socket per thread, kept: opening one costs more than the lookup itself.
    thread_local const Fd sock = [] {
        Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
        // The kernel answers at once; the limit only guards against a kernel that does not.
        const timeval limit{1, 0};
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return fd;
    }();
    thread_local unsigned sequence = 0;
    if (sock.Get() < 0) {
        return {};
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
    request.route.rtm_dst_len = static_cast<unsigned char>(length * 8);
    auto* destination = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request.header) +
                                                  NLMSG_ALIGN(request.header.nlmsg_len));
    destination->rta_type = RTA_DST;
    destination->rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
    std::memcpy(RTA_DATA(destination), bytes, static_cast<std::size_t>(length));
    request.header.nlmsg_len =
        NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(destination->rta_len);

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(sock.Get(), &request, request.header.nlmsg_len, 0,
                 reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
        return {};
    }
    alignas(nlmsghdr) char reply[8192];
    nlmsghdr* header = nullptr;
    // A late answer to an earlier request that timed out is passed over.
    do {
        const ssize_t got = ::recv(sock.Get(), reply, sizeof reply, 0);
        if (got <= 0) {
            return {};
        }
        header = reinterpret_cast<nlmsghdr*>(reply);
        if (!NLMSG_OK(header, static_cast<unsigned>(got))) {
            return {};
        }
    } while (header->nlmsg_seq != request.header.nlmsg_seq);
    if (header->nlmsg_type == NLMSG_ERROR) {
        const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
        // Unreachable and prohibited routes are refusals too: nothing goes out that way.
        if (error == ENETUNREACH || error == EHOSTUNREACH || error == EACCES || error == EINVAL) {
            return {RouteToAddress::Kind::NONE, 0};
        }
        return {};
    }
    if (header->nlmsg_type != RTM_NEWROUTE) {
        return {};
    }
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
    RouteToAddress found;
    bool gateway = false;
    int attributesLeft = static_cast<int>(RTM_PAYLOAD(header));
    for (auto* a = RTM_RTA(route); RTA_OK(a, attributesLeft); a = RTA_NEXT(a, attributesLeft)) {
        if (a->rta_type == RTA_OIF) {
            std::memcpy(&found.interfaceIndex, RTA_DATA(a), sizeof(int));
        } else if (a->rta_type == RTA_GATEWAY || a->rta_type == RTA_VIA) {
            gateway = true;
        }
    }
    switch (route->rtm_type) {
    case RTN_LOCAL:
        found.kind = RouteToAddress::Kind::LOCAL;
        break;
    case RTN_UNICAST:
        found.kind = gateway ? RouteToAddress::Kind::GATEWAY : RouteToAddress::Kind::ON_LINK;
        break;
    case RTN_UNREACHABLE:
    case RTN_BLACKHOLE:
    case RTN_PROHIBIT:
        found.kind = RouteToAddress::Kind::NONE;
        break;
    default:
        found.kind = RouteToAddress::Kind::UNKNOWN;
        break;
    }
    return found;
}

std::optional<LinkState> ReadLinkState(int interfaceIndex) {
    // The flags of this network namespace's interface (sysfs may show another namespace's),
    // name and flags through one kept socket.
    thread_local const Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    request.ifr_ifindex = interfaceIndex;
    if (interfaceIndex <= 0 || sock.Get() < 0 || ::ioctl(sock.Get(), SIOCGIFNAME, &request) < 0 ||
        ::ioctl(sock.Get(), SIOCGIFFLAGS, &request) < 0) {
        return std::nullopt;
    }
    const unsigned flags = static_cast<unsigned short>(request.ifr_flags);
    LinkState state;
    state.up = (flags & IFF_UP) != 0;
    // RUNNING: operationally up, which needs the carrier (the 16 bits here hold no LOWER_UP).
    state.carrier = state.up && (flags & IFF_RUNNING) != 0;
    return state;
}
