#pragma once

// An endpoint's address: who it is (its node id) and where it can be reached
// (direct UDP addresses, and optionally a relay). It travels as JSON text:
//
//   {"node_id":"<64 hex digits>","direct_addresses":["192.0.2.7:40123","127.0.0.1:40123"],"relay_url":null}
//
// An endpoint with an allocation on a TURN relay adds the relayed address:
// "relay_addresses":["198.51.100.4:50000"]. The member is left out when
// empty, so tickets without a relay read as before on every version.
//
// Parsing is strict: any other member, a bad key, an unparsable or zero-port
// address, no address at all, or more than kMaxAddresses addresses fails.

#include <asio/ip/udp.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/p2p/node_id.h"

namespace kivo::p2p {

inline constexpr std::size_t kMaxAddresses = 32;

struct EndpointAddr {
    NodeId node_id;
    std::vector<asio::ip::udp::endpoint> direct_addresses;
    std::optional<std::string> relay_url;
    // Addresses on TURN relays that forward to the endpoint.
    std::vector<asio::ip::udp::endpoint> relay_addresses;

    bool operator==(const EndpointAddr&) const = default;
};

std::string to_json(const EndpointAddr& addr);
Result<EndpointAddr> parse_endpoint_addr(std::string_view json_text);

// "192.0.2.7:40123" or "[2001:db8::1]:40123".
std::string format_socket_addr(const asio::ip::udp::endpoint& endpoint);
Result<asio::ip::udp::endpoint> parse_socket_addr(std::string_view text);

}  // namespace kivo::p2p
