/*
 * Converts endpoint addresses to and from the JSON text that peers exchange, and socket addresses
 * to and from "host:port" text. to_json writes every member it has, and parse_endpoint_addr
 * accepts only that shape back, so printing an address and parsing it again yields an equal one.
 * Each parser stops at the first problem and returns a failure whose message names it. Errors from
 * a single list entry pass through parse_list unchanged.
 */
#include "platform/p2p/endpoint_addr.h"

#include <charconv>
#include <nlohmann/json.hpp>

namespace kivo::p2p {

std::string format_socket_addr(const asio::ip::udp::endpoint& endpoint) {
    const auto& ip = endpoint.address();
    std::string port = std::to_string(endpoint.port());
    // IPv6 hosts get brackets so the port's colon can be told apart from the address's own colons;
    // parse_socket_addr requires the brackets back.
    if (ip.is_v6()) return "[" + ip.to_string() + "]:" + port;
    return ip.to_string() + ":" + port;
}

Result<asio::ip::udp::endpoint> parse_socket_addr(std::string_view text) {
    // The last colon separates the port, so "[2001:db8::1]:9" splits into "[2001:db8::1]" and "9".
    // An unbracketed "::1:5" splits into "::1" and "5", parses as IPv6, and is then refused at the
    // bracket check.
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return fail("address has no port");
    std::string_view host = text.substr(0, colon);
    std::string_view port_text = text.substr(colon + 1);
    bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) host = host.substr(1, host.size() - 2);

    unsigned port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The whole port text must be digits in 1..65535. "65536" converts but is out of range, an
    // empty port fails from_chars, trailing text leaves end short, and port 0 is refused.
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535)
        return fail("address has a bad port");

    std::error_code error;
    // Only literal addresses pass, because make_address does no name lookup; "host.example" fails
    // here.
    auto ip = asio::ip::make_address(std::string(host), error);
    if (error) return fail("address has a bad host");
    if (ip.is_v6() != bracketed) return fail("IPv6 hosts must be bracketed");
    return asio::ip::udp::endpoint(ip, static_cast<unsigned short>(port));
}

namespace {

// An optional array member of socket addresses.
Status parse_list(const nlohmann::json& doc, const char* name, std::vector<asio::ip::udp::endpoint>& out) {
    auto list = doc.find(name);
    if (list == doc.end()) return {};
    // Only these two names are passed in, so any list that is not direct addresses is labelled
    // relay addresses in error messages.
    const std::string what = std::string(name) == "direct_addresses" ? "direct address" : "relay address";
    if (!list->is_array()) return fail(what + "es must be an array");
    // The per-list cap is checked before any entry is parsed. parse_endpoint_addr also caps the
    // combined total.
    if (list->size() > kMaxAddresses) return fail("endpoint address lists more than 32 addresses");
    for (const auto& entry : *list) {
        if (!entry.is_string()) return fail(what + " must be text");
        auto endpoint = parse_socket_addr(entry.get_ref<const std::string&>());
        if (!endpoint) return fail(endpoint.error().message);
        out.push_back(*endpoint);
    }
    return {};
}

}  // namespace

std::string to_json(const EndpointAddr& addr) {
    nlohmann::json direct = nlohmann::json::array();
    for (const auto& endpoint : addr.direct_addresses) direct.push_back(format_socket_addr(endpoint));
    nlohmann::json out = nlohmann::json::object();
    out["node_id"] = addr.node_id.to_hex();
    out["direct_addresses"] = std::move(direct);
    // A missing relay is written as JSON null rather than left out; the parser treats null and
    // absence alike.
    out["relay_url"] = addr.relay_url ? nlohmann::json(*addr.relay_url) : nlohmann::json(nullptr);
    if (!addr.relay_addresses.empty()) {
        nlohmann::json relayed = nlohmann::json::array();
        for (const auto& endpoint : addr.relay_addresses) relayed.push_back(format_socket_addr(endpoint));
        out["relay_addresses"] = std::move(relayed);
    }
    return out.dump();
}

Result<EndpointAddr> parse_endpoint_addr(std::string_view json_text) {
    // Parsing without exceptions: malformed text yields a discarded value instead of throwing.
    nlohmann::json doc = nlohmann::json::parse(json_text, nullptr, false);
    if (doc.is_discarded()) return fail("endpoint address is not JSON");
    if (!doc.is_object()) return fail("endpoint address is not a JSON object");
    // Any unknown member fails the whole address before the known members are looked at.
    for (const auto& [key, value] : doc.items()) {
        if (key != "node_id" && key != "direct_addresses" && key != "relay_url" && key != "relay_addresses")
            return fail("endpoint address has an unknown member: " + key);
    }

    auto node = doc.find("node_id");
    if (node == doc.end() || !node->is_string()) return fail("endpoint address has no node id");
    auto id = NodeId::from_hex(node->get_ref<const std::string&>());
    if (!id) return fail(id.error().message);

    // relay_addresses is left out of the initialiser and starts empty.
    EndpointAddr addr{*id, {}, std::nullopt};
    if (auto list = parse_list(doc, "direct_addresses", addr.direct_addresses); !list)
        return fail(list.error().message);
    auto relay = doc.find("relay_url");
    // A present null relay_url means no relay. An empty string is refused, so a relay url that is
    // set always has text.
    if (relay != doc.end() && !relay->is_null()) {
        if (!relay->is_string() || relay->get_ref<const std::string&>().empty())
            return fail("relay url must be non-empty text");
        addr.relay_url = relay->get<std::string>();
    }

    if (auto list = parse_list(doc, "relay_addresses", addr.relay_addresses); !list)
        return fail(list.error().message);

    if (addr.direct_addresses.empty() && addr.relay_addresses.empty() && !addr.relay_url)
        return fail("endpoint address has no address");
    // The relay url counts as one address towards the cap. 32 direct addresses alone pass, but 32
    // plus a relay url makes 33 and fails.
    if (addr.direct_addresses.size() + addr.relay_addresses.size() + (addr.relay_url ? 1 : 0) > kMaxAddresses)
        return fail("endpoint address lists more than 32 addresses");
    return addr;
}

}  // namespace kivo::p2p
