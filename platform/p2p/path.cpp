#include "platform/p2p/path.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace kivo::p2p {
namespace {

// QUIC never sends a datagram below this size, so a route that cannot carry
// it is no use.
constexpr std::size_t kQuicMinPayload = 1200;
// The largest payload of a single UDP datagram over IPv4 and IPv6.
constexpr std::size_t kMaxUdpPayloadV4 = 65507;
constexpr std::size_t kMaxUdpPayloadV6 = 65527;

bool is_own_address(const asio::ip::address& address) {
    if (address.is_loopback()) return true;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* it = list; it && !found; it = it->ifa_next) {
        if (!it->ifa_addr) continue;
        if (address.is_v4() && it->ifa_addr->sa_family == AF_INET) {
            auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
            found = ntohl(in->sin_addr.s_addr) == address.to_v4().to_uint();
        } else if (address.is_v6() && it->ifa_addr->sa_family == AF_INET6) {
            auto* in6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
            auto bytes = address.to_v6().to_bytes();
            found = std::memcmp(in6->sin6_addr.s6_addr, bytes.data(), bytes.size()) == 0;
        }
    }
    freeifaddrs(list);
    return found;
}

// The MTU of the route the kernel picks for `remote`, read from a connected
// socket that never sends anything.
std::optional<std::size_t> route_mtu(const asio::ip::udp::endpoint& remote) {
    const bool v4 = remote.address().is_v4();
    int fd = ::socket(v4 ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    int mtu = 0;
    socklen_t length = sizeof mtu;
    bool ok = ::connect(fd, remote.data(), static_cast<socklen_t>(remote.size())) == 0 &&
              ::getsockopt(fd, v4 ? IPPROTO_IP : IPPROTO_IPV6, v4 ? IP_MTU : IPV6_MTU, &mtu, &length) == 0;
    ::close(fd);
    if (!ok || mtu <= 0) return std::nullopt;
    return static_cast<std::size_t>(mtu);
}

}  // namespace

std::optional<std::size_t> host_path_payload(const asio::ip::udp::endpoint& remote) {
    if (!is_own_address(remote.address())) return std::nullopt;
    auto mtu = route_mtu(remote);
    if (!mtu) return std::nullopt;
    const bool v4 = remote.address().is_v4();
    const std::size_t headers = v4 ? 20 + 8 : 40 + 8;
    if (*mtu < headers + kQuicMinPayload) return std::nullopt;
    return std::min(*mtu - headers, v4 ? kMaxUdpPayloadV4 : kMaxUdpPayloadV6);
}

}  // namespace kivo::p2p
