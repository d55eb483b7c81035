#pragma once

// What the local network stack says about the path to a peer.

#include <asio/ip/udp.hpp>
#include <cstddef>
#include <optional>

namespace kivo::p2p {

// When the route to `remote` stays on this host (a loopback address or one of
// this host's own interface addresses), the largest UDP payload that route
// carries without fragmenting: the loopback MTU minus the IP and UDP headers.
// Nothing for a path that leaves the host; datagrams on those start small and
// grow only by path MTU discovery.
std::optional<std::size_t> host_path_payload(const asio::ip::udp::endpoint& remote);

}  // namespace kivo::p2p
