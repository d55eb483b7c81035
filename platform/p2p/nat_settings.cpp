/*
 * Turns the two NAT settings texts into resolved server addresses and derives the credentials
 * presented to the relay. parse_nat_settings splits the STUN list and the TURN words and hands
 * each URL to parse_server, which checks the scheme, separates an optional port and resolves the
 * host at once, blocking. turn_credentials runs later, at allocation time: plain settings pass the
 * user and secret through, while shared-secret settings get a fresh time-limited user and an HMAC
 * password.
 */
#include "platform/p2p/nat_settings.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <charconv>
#include <cstdlib>
#include <sstream>

namespace kivo::p2p {
namespace {

constexpr unsigned kDefaultPort = 3478;
// Time-limited credentials are made valid for a day, renewed at every
// allocation.
constexpr std::int64_t kCredentialSeconds = 24 * 3600;

// "scheme:HOST[:PORT]" or "scheme:[V6]:PORT" to an address.
Result<asio::ip::udp::endpoint> parse_server(std::string_view url, std::string_view scheme) {
    // The scheme must match exactly, colon included, so "stun.example" or a "stun:" URL given as
    // the relay is refused.
    if (url.substr(0, scheme.size() + 1) != std::string(scheme) + ":")
        return fail("server must be written " + std::string(scheme) + ":HOST[:PORT]: " + std::string(url));
    std::string_view rest = url.substr(scheme.size() + 1);
    std::string host(rest);
    unsigned port = kDefaultPort;
    // The last colon is the port separator unless it lies inside brackets. For "[::1]:3479" it
    // follows ']', giving port 3479 and host "::1". For "[::1]" it sits before ']', so the port
    // stays 3478.
    std::size_t colon = rest.rfind(':');
    const bool bracketed = !rest.empty() && rest.front() == '[';
    if (colon != std::string_view::npos && (!bracketed || colon > rest.find(']'))) {
        std::string_view port_text = rest.substr(colon + 1);
        auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        // The whole remainder must be digits in 1 to 65535; ":0", ":" and ":12x" are all refused.
        if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535)
            return fail("server has a bad port: " + std::string(url));
        host = std::string(rest.substr(0, colon));
    }
    if (bracketed) {
        if (host.size() < 2 || host.back() != ']') return fail("server has a bad host: " + std::string(url));
        host = host.substr(1, host.size() - 2);
    }
    if (host.empty()) return fail("server has no host: " + std::string(url));
    // A throwaway io_context serves only this synchronous lookup.
    asio::io_context context;
    asio::ip::udp::resolver resolver(context);
    std::error_code ec;
    auto results = resolver.resolve(host, std::to_string(port), ec);
    if (ec || results.empty()) return fail("cannot resolve " + host + ": " + ec.message());
    // IPv4 first: the endpoint binds IPv4 unless told otherwise.
    for (const auto& entry : results)
        if (entry.endpoint().address().is_v4()) return entry.endpoint();
    return results.begin()->endpoint();
}

// An unset variable reads as empty text, which the parser treats as not set.
std::string text_of(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

Result<NatSettings> parse_nat_settings(std::string_view stun, std::string_view turn) {
    NatSettings settings;
    std::size_t start = 0;
    // Items are comma-separated, with surrounding spaces trimmed; an empty item, as after a
    // trailing comma, is skipped rather than refused.
    while (start < stun.size()) {
        std::size_t comma = stun.find(',', start);
        std::string_view item =
            stun.substr(start, comma == std::string_view::npos ? stun.npos : comma - start);
        start = comma == std::string_view::npos ? stun.size() : comma + 1;
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (item.empty()) continue;
        auto server = parse_server(item, "stun");
        if (!server) return fail("KIVO_CHAT_STUN: " + server.error().message);
        settings.stun_servers.push_back(*server);
    }
    std::istringstream words{std::string(turn)};
    std::string url;
    std::string user;
    std::string secret;
    std::string extra;
    // Any whitespace separates the words. A non-empty secret implies a user was given, and a
    // fourth word makes the text malformed.
    words >> url >> user >> secret >> extra;
    if (!url.empty()) {
        if (secret.empty() || !extra.empty())
            return fail("KIVO_CHAT_TURN must be \"turn:HOST[:PORT] USER SECRET\"");
        TurnSettings relay;
        constexpr std::string_view kSharedSecret = "?auth=secret";
        // The suffix is stripped only when something precedes it, so the remaining URL is then
        // checked like a plain one.
        if (url.size() > kSharedSecret.size() && url.ends_with(kSharedSecret)) {
            relay.shared_secret = true;
            url.resize(url.size() - kSharedSecret.size());
        }
        auto server = parse_server(url, "turn");
        if (!server) return fail("KIVO_CHAT_TURN: " + server.error().message);
        relay.server = *server;
        relay.user = user;
        relay.secret = secret;
        settings.turn = std::move(relay);
    }
    return settings;
}

Result<NatSettings> nat_settings_from_environment() {
    return parse_nat_settings(text_of("KIVO_CHAT_STUN"), text_of("KIVO_CHAT_TURN"));
}

TurnCredentials turn_credentials(const TurnSettings& settings, std::int64_t unix_now) {
    if (!settings.shared_secret) return {settings.user, settings.secret};
    // The user names the expiry, the current Unix time plus one day. At time 1000 and user "alice"
    // it is "87400:alice".
    std::string user = std::to_string(unix_now + kCredentialSeconds) + ":" + settings.user;
    unsigned char digest[20];
    gnutls_hmac_fast(GNUTLS_MAC_SHA1, settings.secret.data(), settings.secret.size(), user.data(),
                     user.size(), digest);
    gnutls_datum_t raw{digest, sizeof digest};
    gnutls_datum_t encoded{};
    std::string password;
    // If base64 encoding fails the password stays empty.
    if (gnutls_base64_encode2(&raw, &encoded) == 0) {
        password.assign(reinterpret_cast<const char*>(encoded.data), encoded.size);
        gnutls_free(encoded.data);
    }
    return {user, password};
}

}  // namespace kivo::p2p
