#pragma once

// Where the endpoint learns its public address (STUN servers) and which
// relay it falls back on (one TURN server), read from the settings
//
//   KIVO_CHAT_STUN="stun:HOST[:PORT][,stun:HOST[:PORT]...]"
//   KIVO_CHAT_TURN="turn:HOST[:PORT] USER SECRET"            long-term credentials
//   KIVO_CHAT_TURN="turn:HOST[:PORT]?auth=secret USER SECRET" coturn's shared secret
//
// The port defaults to 3478. With the shared secret the endpoint makes
// time-limited credentials itself (user "EXPIRY:USER", password the
// base64 HMAC-SHA1 of that user under the secret). No server is built in:
// with neither setting the endpoint advertises only its own addresses.

#include <asio/ip/udp.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace kivo::p2p {

struct TurnSettings {
    asio::ip::udp::endpoint server;
    std::string user;
    std::string secret;
    // The secret is coturn's static-auth-secret, not the user's password.
    bool shared_secret = false;
};

struct NatSettings {
    std::vector<asio::ip::udp::endpoint> stun_servers;
    std::optional<TurnSettings> turn;

    bool empty() const { return stun_servers.empty() && !turn; }
};

// Parses the two settings' texts; an empty text means not set. Host names
// are resolved here (this may block on the resolver).
Result<NatSettings> parse_nat_settings(std::string_view stun, std::string_view turn);
Result<NatSettings> nat_settings_from_environment();

// The user name and password to present to the relay now.
struct TurnCredentials {
    std::string user;
    std::string password;
};
TurnCredentials turn_credentials(const TurnSettings& settings, std::int64_t unix_now);

}  // namespace kivo::p2p
