/*
 * Finds this host's public addresses and, when a relay is configured, holds a relayed address on
 * it. Each configured STUN server gets a binding request, and the relay gets an allocation that is
 * kept alive by refreshes, plus per-IP permissions, Send indications for outgoing data and Data
 * indications for incoming data. All requests go out through the injected send function and wait
 * in m_pending, keyed by transaction id, each with its own retransmit timer. on_datagram matches
 * answers back to them by id and sender. The start callback fires once every lookup has settled,
 * and close deletes the allocation and fails anyone still waiting on a permission.
 */
#include "platform/p2p/nat_client.h"

#include <stun/usages/bind.h>
#include <stun/usages/turn.h>

#include <asio/bind_executor.hpp>
#include <cstring>

namespace kivo::p2p {
namespace {

// Used only for the TURN allocate and refresh helpers; the agent itself is set up for plain RFC
// 5389.
constexpr auto kCompat = STUN_USAGE_TURN_COMPATIBILITY_RFC5766;
// Retransmission of requests: 250 ms, doubling, within the overall timeout.
constexpr std::chrono::milliseconds kFirstRetransmit{250};
// Permissions last 300 s at the relay; they are renewed well before.
constexpr std::chrono::seconds kPermissionRenewal{120};
// Seconds asked of the relay in each allocate and refresh, and the fallback when the relay reports
// a lifetime of 0, which leads to a refresh after 300 s.
constexpr std::uint32_t kRequestedLifetime = 600;
// Allocation mismatches (our own earlier allocation on this port, being
// deleted) are asked about again this often, this many times.
constexpr auto kMismatchWait = std::chrono::milliseconds(500);
// With the 500 ms wait this allows at most four extra allocation attempts, about 2 s in all,
// before the 437 counts as a failure.
constexpr int kMismatchRetries = 4;

// Turns the raw transaction id bytes into a map key; the length constructor keeps any zero bytes
// inside the id.
std::string key_of(const std::uint8_t* id) {
    return std::string(reinterpret_cast<const char*>(id), STUN_MESSAGE_TRANS_ID_LEN);
}

// Reports the real sockaddr size (IPv4 or IPv6) through `size`, which the STUN append calls need
// next to the storage.
sockaddr_storage storage_of(const asio::ip::udp::endpoint& endpoint, socklen_t& size) {
    sockaddr_storage out{};
    std::memcpy(&out, endpoint.data(), endpoint.size());
    size = static_cast<socklen_t>(endpoint.size());
    return out;
}

// Copies only the family's own sockaddr size; any other family yields nothing, so callers skip
// that address.
std::optional<asio::ip::udp::endpoint> endpoint_of(const sockaddr_storage& addr) {
    asio::ip::udp::endpoint out;
    if (addr.ss_family == AF_INET) {
        std::memcpy(out.data(), &addr, sizeof(sockaddr_in));
        return out;
    }
    if (addr.ss_family == AF_INET6) {
        std::memcpy(out.data(), &addr, sizeof(sockaddr_in6));
        return out;
    }
    return std::nullopt;
}

// When the error attribute is missing the code stays 0. For example, code 508 with what =
// "permission" gives "relay refused the permission (error 508)".
std::string error_text(const StunMessage& response, const char* what) {
    int code = 0;
    if (stun_message_find_error(&response, &code) != STUN_MESSAGE_RETURN_SUCCESS) code = 0;
    if (code == 401) return "relay refused the credentials";
    if (code == 403) return std::string("relay refused the ") + what + " (403 forbidden)";
    if (code == 437) return "relay allocation expired";
    if (code == 486) return "relay refused the allocation (quota reached)";
    return std::string("relay refused the ") + what + " (error " + std::to_string(code) + ")";
}

}  // namespace

// The refresh timer is built on the strand, so its handlers run there alongside the other timers.
NatClient::NatClient(Strand strand, NatSettings settings, SendFn send, std::chrono::milliseconds timeout)
    : m_strand(strand),
      m_settings(std::move(settings)),
      m_send(std::move(send)),
      m_timeout(timeout),
      m_refresh_timer(strand) {
    // Long-term credentials sign requests. No-indication-auth lets Send indications go out
    // unsigned and lets Data indications validate without integrity.
    stun_agent_init(&m_agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389,
                    static_cast<StunAgentUsageFlags>(STUN_AGENT_USAGE_LONG_TERM_CREDENTIALS |
                                                     STUN_AGENT_USAGE_NO_INDICATION_AUTH));
    // relay_status reports this text until an allocation succeeds or a later failure replaces it.
    if (m_settings.turn) m_relay_error = "relay not allocated yet";
}

NatClient::~NatClient() = default;

// Matches address and port exactly, so a peer sharing a server's IP on another port is not taken
// for the server.
bool NatClient::is_server(const asio::ip::udp::endpoint& from) const {
    if (m_settings.turn && m_settings.turn->server == from) return true;
    for (const auto& server : m_settings.stun_servers)
        if (server == from) return true;
    return false;
}

// Empty until an allocation succeeds; a failed refresh or close clears it again.
std::optional<asio::ip::udp::endpoint> NatClient::relayed() const {
    return m_relayed;
}

// Succeeds only while a relayed address is held; otherwise it returns the last recorded relay
// error.
Status NatClient::relay_status() const {
    if (m_relayed) return {};
    return fail(m_relay_error);
}

// One lookup per STUN server plus one for the allocation. With two servers and a relay, `done`
// runs after three settle. With none, it runs before start returns.
void NatClient::start(std::function<void()> done) {
    m_started = std::move(done);
    m_lookups_left = m_settings.stun_servers.size() + (m_settings.turn ? 1 : 0);
    if (m_lookups_left == 0) return finish_start();
    for (const auto& server : m_settings.stun_servers) {
        std::array<std::uint8_t, kMaxMessage> buf{};
        StunMessage msg{};
        const std::size_t size = stun_usage_bind_create(&m_agent, &msg, buf.data(), buf.size());
        // A request that cannot be built still counts as settled, so `done` is not held back by
        // it.
        if (size == 0) {
            finish_start();
            continue;
        }
        transmit(
            server, msg, size, [self = shared_from_this()](const StunMessage* response, const std::string&) {
                // A null response means the retransmissions ran out; the lookup still settles
                // below, just without an address.
                if (response) {
                    sockaddr_storage mapped{};
                    socklen_t mapped_size = sizeof mapped;
                    sockaddr_storage alternate{};
                    socklen_t alternate_size = sizeof alternate;
                    if (stun_usage_bind_process(const_cast<StunMessage*>(response),
                                                reinterpret_cast<sockaddr*>(&mapped), &mapped_size,
                                                reinterpret_cast<sockaddr*>(&alternate),
                                                &alternate_size) == STUN_USAGE_BIND_RETURN_SUCCESS) {
                        // Two servers behind the same mapping report the same address, and it is
                        // stored only once.
                        if (auto addr = endpoint_of(mapped);
                            addr && std::find(self->m_reflexive.begin(), self->m_reflexive.end(), *addr) ==
                                        self->m_reflexive.end())
                            self->m_reflexive.push_back(*addr);
                    }
                }
                self->finish_start();
            });
    }
    // Credentials are derived from the current time. The allocation's outcome, through
    // on_allocate, settles the last lookup.
    if (m_settings.turn) {
        m_credentials = turn_credentials(*m_settings.turn, std::time(nullptr));
        allocate(false);
    }
}

// The zero check keeps extra calls from wrapping the count. Exchanging the callback out before
// calling it ensures it runs only once.
void NatClient::finish_start() {
    if (m_lookups_left > 0) --m_lookups_left;
    if (m_lookups_left == 0 && m_started) std::exchange(m_started, nullptr)();
}

// The request bytes are copied because callers build them in a stack buffer. The first send
// happens at once inside retransmit.
void NatClient::transmit(const asio::ip::udp::endpoint& to, const StunMessage& request, std::size_t size,
                         Answer answer) {
    Pending pending;
    pending.request.assign(request.buffer, request.buffer + size);
    pending.to = to;
    pending.answer = std::move(answer);
    stun_message_id(&request, pending.id.data());
    pending.timer = std::make_shared<asio::steady_timer>(m_strand);
    const std::string key = key_of(pending.id.data());
    m_pending[key] = std::move(pending);
    retransmit(key);
}

// For attempt n the wait is 250·2^min(n,4) ms and the time already spent is 250·(2^min(n,4)−1) ms.
// With a 1000 ms timeout, sends go out at 0, 250 and 750 ms; at 1750 ms the spent time reaches the
// timeout and the answer gets "no answer".
void NatClient::retransmit(std::string key) {
    auto it = m_pending.find(key);
    if (it == m_pending.end() || m_closed) return;
    Pending& pending = it->second;
    const auto wait = kFirstRetransmit * (1 << std::min(pending.attempts, 4));
    const auto spent = kFirstRetransmit * ((1 << std::min(pending.attempts, 4)) - 1);
    if (spent >= m_timeout) {
        // Dropping the transaction from the agent makes a late reply validate as unmatched, so
        // on_datagram ignores it.
        stun_agent_forget_transaction(&m_agent, pending.id.data());
        // The entry is erased before the answer runs, so an answer that starts new transactions
        // cannot disturb this iterator.
        auto answer = std::move(pending.answer);
        m_pending.erase(it);
        answer(nullptr, "no answer");
        return;
    }
    ++pending.attempts;
    m_send(pending.to, pending.request.data(), pending.request.size());
    // A cancelled timer reports an error and does nothing. The weak pointer lets a destroyed
    // client skip the retransmit.
    pending.timer->expires_after(wait);
    pending.timer->async_wait(
        asio::bind_executor(m_strand, [weak = weak_from_this(), key = std::move(key)](std::error_code ec) {
            auto self = weak.lock();
            if (!ec && self) self->retransmit(key);
        }));
}

void NatClient::on_datagram(const asio::ip::udp::endpoint& from, const std::uint8_t* data, std::size_t size) {
    // After close no datagram is looked at; pending answers were already dropped there.
    if (m_closed) return;
    StunMessage msg{};
    // The current credentials are offered to the validater, so answers signed with the relay
    // password pass integrity checks.
    StunDefaultValidaterData credentials{
        reinterpret_cast<std::uint8_t*>(m_credentials.user.data()), m_credentials.user.size(),
        reinterpret_cast<std::uint8_t*>(m_credentials.password.data()), m_credentials.password.size()};
    const StunValidationStatus status =
        stun_agent_validate(&m_agent, &msg, data, size, stun_agent_default_validater, &credentials);
    // Other failed validations, such as a bad integrity, fall through so that an error answer can
    // still be matched below.
    if (status == STUN_VALIDATION_NOT_STUN || status == STUN_VALIDATION_INCOMPLETE_STUN ||
        status == STUN_VALIDATION_UNMATCHED_RESPONSE || status == STUN_VALIDATION_BAD_REQUEST)
        return;
    const StunClass kind = stun_message_get_class(&msg);
    // Only Data indications from the relay itself are unwrapped, and only when someone listens.
    // Empty payloads and unknown address families are dropped.
    if (kind == STUN_INDICATION) {
        if (stun_message_get_method(&msg) != STUN_IND_DATA || !m_settings.turn ||
            from != m_settings.turn->server || !on_data)
            return;
        sockaddr_storage peer{};
        socklen_t peer_size = sizeof peer;
        if (stun_message_find_xor_addr(&msg, STUN_ATTRIBUTE_XOR_PEER_ADDRESS, &peer, &peer_size) !=
            STUN_MESSAGE_RETURN_SUCCESS)
            return;
        std::uint16_t length = 0;
        const void* payload = stun_message_find(&msg, STUN_ATTRIBUTE_DATA, &length);
        auto peer_addr = endpoint_of(peer);
        if (payload && length > 0 && peer_addr)
            on_data(*peer_addr, static_cast<const std::uint8_t*>(payload), length);
        return;
    }
    // Requests and any other class arriving here are ignored; this client only ever asks.
    if (kind != STUN_RESPONSE && kind != STUN_ERROR) return;
    // Responses without valid integrity are only taken as error answers
    // (a 401 carries none); anything else unauthenticated is dropped.
    if (status != STUN_VALIDATION_SUCCESS && kind != STUN_ERROR) return;
    StunTransactionId id;
    stun_message_id(&msg, id);
    // The sender must be the endpoint the request went to; the same id from elsewhere is ignored.
    auto it = m_pending.find(key_of(id));
    if (it == m_pending.end() || it->second.to != from) return;
    // The timer is cancelled and the entry erased before the answer runs, so the answer may send
    // new requests safely.
    auto answer = std::move(it->second.answer);
    it->second.timer->cancel();
    m_pending.erase(it);
    answer(&msg, "");
}

// Wraps the stored 401/438 answer so the TURN helpers can read realm and nonce from it. Its length
// stays zero until take_challenge stores one.
StunMessage NatClient::challenge_message() {
    StunMessage challenge{};
    challenge.agent = &m_agent;
    challenge.buffer = m_challenge.data();
    challenge.buffer_len = m_challenge.size();
    return challenge;
}

// Only a 401 or 438 that carries both realm and nonce is stored; anything else leaves the previous
// challenge in place.
bool NatClient::take_challenge(const StunMessage& response) {
    int code = 0;
    if (stun_message_find_error(&response, &code) != STUN_MESSAGE_RETURN_SUCCESS) return false;
    if (code != 401 && code != 438) return false;
    std::uint16_t realm_size = 0;
    std::uint16_t nonce_size = 0;
    if (!stun_message_find(&response, STUN_ATTRIBUTE_REALM, &realm_size) ||
        !stun_message_find(&response, STUN_ATTRIBUTE_NONCE, &nonce_size))
        return false;
    m_challenge.assign(response.buffer, response.buffer + stun_message_length(&response));
    return true;
}

// The first allocation goes out unsigned to draw the relay's 401 challenge. It is then sent again
// with credentials taken from that challenge.
void NatClient::allocate(bool with_credentials) {
    std::array<std::uint8_t, kMaxMessage> buf{};
    StunMessage msg{};
    StunMessage challenge = challenge_message();
    const std::size_t size = stun_usage_turn_create(
        &m_agent, &msg, buf.data(), buf.size(), with_credentials ? &challenge : nullptr,
        STUN_USAGE_TURN_REQUEST_PORT_NORMAL, -1, static_cast<std::int32_t>(kRequestedLifetime),
        reinterpret_cast<std::uint8_t*>(m_credentials.user.data()), m_credentials.user.size(),
        reinterpret_cast<std::uint8_t*>(m_credentials.password.data()), m_credentials.password.size(),
        kCompat);
    if (size == 0) {
        m_relay_error = "cannot build the relay request";
        return finish_start();
    }
    transmit(
        m_settings.turn->server, msg, size,
        [self = shared_from_this(), with_credentials](const StunMessage* response, const std::string& error) {
            self->on_allocate(with_credentials, response, error);
        });
}

// Every path here either settles the start lookup, re-sends the allocation, or schedules a retry
// that ends up back here.
void NatClient::on_allocate(bool with_credentials, const StunMessage* response, const std::string& error) {
    if (!response) {
        m_relay_error = "relay unreachable: " + error;
        return finish_start();
    }
    sockaddr_storage relay{};
    socklen_t relay_size = sizeof relay;
    sockaddr_storage mapped{};
    socklen_t mapped_size = sizeof mapped;
    sockaddr_storage alternate{};
    socklen_t alternate_size = sizeof alternate;
    std::uint32_t bandwidth = 0;
    std::uint32_t lifetime = 0;
    const auto result =
        stun_usage_turn_process(const_cast<StunMessage*>(response), &relay, &relay_size, &mapped,
                                &mapped_size, &alternate, &alternate_size, &bandwidth, &lifetime, kCompat);
    if (result == STUN_USAGE_TURN_RETURN_RELAY_SUCCESS || result == STUN_USAGE_TURN_RETURN_MAPPED_SUCCESS) {
        // libnice answers MAPPED_SUCCESS whenever the mapped address is
        // there too; the relayed address is what the relay filled in.
        m_relayed = endpoint_of(relay);
        if (auto addr = endpoint_of(mapped);
            addr && std::find(m_reflexive.begin(), m_reflexive.end(), *addr) == m_reflexive.end())
            m_reflexive.push_back(*addr);
        if (m_relayed) {
            m_relay_error.clear();
            // The relay usually grants 600 s, so the first refresh comes after 300 s.
            schedule_refresh(lifetime ? lifetime : kRequestedLifetime);
        } else {
            m_relay_error = "relay gave no relayed address";
        }
        return finish_start();
    }
    // A 401 answer to a signed request falls through and ends as "relay refused the credentials".
    // A 438 always re-sends, with the newly stored nonce.
    if (stun_message_get_class(response) == STUN_ERROR && take_challenge(*response)) {
        int code = 0;
        stun_message_find_error(response, &code);
        // The first answer asks for credentials; a stale nonce asks again.
        if (!with_credentials || code == 438) return allocate(true);
    }
    // An allocation for our address and port still exists or is being
    // deleted: our own earlier run on this port (a restart). The relay lets
    // it go within moments of its deletion; ask again shortly.
    if (int code = 0; stun_message_get_class(response) == STUN_ERROR &&
                      stun_message_find_error(response, &code) == STUN_MESSAGE_RETURN_SUCCESS &&
                      code == 437 && m_mismatch_retries < kMismatchRetries) {
        // The counter is never reset, so the four retries are shared across the client's whole
        // life.
        ++m_mismatch_retries;
        m_refresh_timer.expires_after(kMismatchWait);
        m_refresh_timer.async_wait(
            asio::bind_executor(m_strand, [weak = weak_from_this()](std::error_code ec) {
                if (auto self = weak.lock(); self && !ec && !self->m_closed) self->allocate(false);
            }));
        return;
    }
    // Any other answer, or a 437 after the retries are used up, ends the allocation attempt with
    // the relay's reason.
    m_relay_error = error_text(*response, "allocation");
    finish_start();
}

// The max keeps a lifetime of 1 (halved to 0) from becoming an immediate refresh; it becomes 1 s.
void NatClient::schedule_refresh(std::uint32_t lifetime) {
    // Refreshed at half its lifetime, so one lost exchange still leaves time.
    m_refresh_timer.expires_after(std::chrono::seconds(std::max<std::uint32_t>(1, lifetime / 2)));
    m_refresh_timer.async_wait(asio::bind_executor(m_strand, [weak = weak_from_this()](std::error_code ec) {
        auto self = weak.lock();
        if (!ec && self) self->refresh();
    }));
}

// Each successful refresh schedules the next one. Once the relayed address is gone or the client
// is closed, the chain stops here.
void NatClient::refresh() {
    if (m_closed || !m_relayed) return;
    std::array<std::uint8_t, kMaxMessage> buf{};
    StunMessage msg{};
    StunMessage challenge = challenge_message();
    const std::size_t size = stun_usage_turn_create_refresh(
        &m_agent, &msg, buf.data(), buf.size(), &challenge, static_cast<std::int32_t>(kRequestedLifetime),
        reinterpret_cast<std::uint8_t*>(m_credentials.user.data()), m_credentials.user.size(),
        reinterpret_cast<std::uint8_t*>(m_credentials.password.data()), m_credentials.password.size(),
        kCompat);
    if (size == 0) return;
    transmit(m_settings.turn->server, msg, size,
             [self = shared_from_this()](const StunMessage* response, const std::string& error) {
                 // A lost refresh gives up the relayed address, and no further refresh is
                 // scheduled.
                 if (!response) {
                     self->m_relayed.reset();
                     self->m_relay_error = "relay unreachable: " + error;
                     return;
                 }
                 std::uint32_t lifetime = 0;
                 auto result =
                     stun_usage_turn_refresh_process(const_cast<StunMessage*>(response), &lifetime, kCompat);
                 if (result == STUN_USAGE_TURN_RETURN_RELAY_SUCCESS) {
                     self->schedule_refresh(lifetime ? lifetime : kRequestedLifetime);
                 } else if (int code = 0;
                            stun_message_find_error(response, &code) == STUN_MESSAGE_RETURN_SUCCESS &&
                            code == 438 && self->take_challenge(*response)) {
                     // take_challenge already stored the new nonce, which challenge_message hands
                     // to this new refresh.
                     self->refresh();  // a stale nonce: ask again at once with the new one
                 } else {
                     self->m_relayed.reset();
                     self->m_relay_error = error_text(*response, "refresh");
                 }
             });
    // Permissions are renewed along with the allocation.
    const auto now = std::chrono::steady_clock::now();
    // Permissions granted more than 120 s ago are re-requested on each refresh, before the relay's
    // 300 s limit runs out.
    for (auto& [ip, permission] : m_permissions)
        if (permission.granted && now - permission.since > kPermissionRenewal) send_permission(ip);
}

// Concurrent callers for one IP share a single request. If two calls arrive before the answer, one
// CreatePermission goes out and both callbacks receive its result.
void NatClient::permit(const asio::ip::address& ip, std::function<void(Status)> done) {
    if (!m_relayed) {
        if (done) done(fail(m_relay_error));
        return;
    }
    auto& permission = m_permissions[ip];
    if (permission.granted) {
        if (done) done({});
        return;
    }
    const bool asked = !permission.waiting.empty();
    if (done) permission.waiting.push_back(std::move(done));
    if (!asked) send_permission(ip);
}

// The relay checks permissions by IP only, so the port given to the peer address does not matter.
void NatClient::send_permission(const asio::ip::address& ip) {
    std::array<std::uint8_t, kMaxMessage> buf{};
    StunMessage msg{};
    StunMessage challenge = challenge_message();
    std::uint16_t realm_size = 0;
    std::uint16_t nonce_size = 0;
    auto* realm =
        static_cast<const std::uint8_t*>(stun_message_find(&challenge, STUN_ATTRIBUTE_REALM, &realm_size));
    auto* nonce =
        static_cast<const std::uint8_t*>(stun_message_find(&challenge, STUN_ATTRIBUTE_NONCE, &nonce_size));
    socklen_t peer_size = 0;
    sockaddr_storage peer = storage_of(asio::ip::udp::endpoint(ip, 9), peer_size);
    // libnice declares a helper for this request but does not export it;
    // the same message is put together from its primitives, and
    // stun_agent_finish_message adds the long-term integrity.
    std::size_t size = 0;
    // Without a stored challenge there is no realm or nonce. The size stays 0 and the waiting
    // callers fail below.
    if (realm && nonce &&
        stun_agent_init_request(&m_agent, &msg, buf.data(), buf.size(), STUN_CREATEPERMISSION) &&
        stun_message_append_xor_addr(&msg, STUN_ATTRIBUTE_XOR_PEER_ADDRESS, &peer, peer_size) ==
            STUN_MESSAGE_RETURN_SUCCESS &&
        stun_message_append_bytes(&msg, STUN_ATTRIBUTE_USERNAME, m_credentials.user.data(),
                                  m_credentials.user.size()) == STUN_MESSAGE_RETURN_SUCCESS &&
        stun_message_append_bytes(&msg, STUN_ATTRIBUTE_REALM, realm, realm_size) ==
            STUN_MESSAGE_RETURN_SUCCESS &&
        stun_message_append_bytes(&msg, STUN_ATTRIBUTE_NONCE, nonce, nonce_size) ==
            STUN_MESSAGE_RETURN_SUCCESS)
        size = stun_agent_finish_message(&m_agent, &msg,
                                         reinterpret_cast<const std::uint8_t*>(m_credentials.password.data()),
                                         m_credentials.password.size());
    // On failure the entry is removed, so a later permit for the same IP starts over. The waiting
    // list is moved out first, so callbacks that call permit again see a clean state. The raw
    // `this` stays valid because the transmit answer holds `self`.
    auto settle = [this, ip](Status status) {
        auto it = m_permissions.find(ip);
        if (it == m_permissions.end()) return;
        if (status) {
            it->second.granted = true;
            it->second.since = std::chrono::steady_clock::now();
        }
        auto waiting = std::exchange(it->second.waiting, {});
        if (!status) m_permissions.erase(it);
        for (auto& fn : waiting) fn(status);
    };
    if (size == 0) return settle(fail("cannot build the permission request"));
    transmit(m_settings.turn->server, msg, size,
             [self = shared_from_this(), settle, ip](const StunMessage* response, const std::string& error) {
                 if (!response) return settle(fail("relay unreachable: " + error));
                 // Any success answer grants the permission; no attributes are checked.
                 if (stun_message_get_class(response) == STUN_RESPONSE) return settle({});
                 int code = 0;
                 stun_message_find_error(response, &code);
                 // On a stale nonce the request is rebuilt with the new nonce, and the waiting
                 // callers stay queued for its outcome.
                 if (code == 438 && self->take_challenge(*response)) return self->send_permission(ip);
                 settle(fail(code == 403 ? "relay refused the permission (403 forbidden)"
                                         : error_text(*response, "permission")));
             });
}

// 64 spare bytes cover the 20-byte header, an IPv6 XOR-PEER-ADDRESS (24), the DATA header (4) and
// up to 3 bytes of padding. The 65000 cap keeps the message within STUN's 16-bit length.
void NatClient::send(const asio::ip::udp::endpoint& peer, const std::uint8_t* data, std::size_t size) {
    if (!m_relayed || m_closed || size > 65000) return;
    std::vector<std::uint8_t> buf(size + 64);
    StunMessage msg{};
    if (!stun_agent_init_indication(&m_agent, &msg, buf.data(), buf.size(), STUN_IND_SEND)) return;
    socklen_t peer_size = 0;
    sockaddr_storage to = storage_of(peer, peer_size);
    if (stun_message_append_xor_addr(&msg, STUN_ATTRIBUTE_XOR_PEER_ADDRESS, &to, peer_size) !=
            STUN_MESSAGE_RETURN_SUCCESS ||
        stun_message_append_bytes(&msg, STUN_ATTRIBUTE_DATA, data, size) != STUN_MESSAGE_RETURN_SUCCESS)
        return;
    // No key is passed, so the indication carries no integrity.
    const std::size_t length = stun_agent_finish_message(&m_agent, &msg, nullptr, 0);
    if (length > 0) m_send(m_settings.turn->server, buf.data(), length);
}

// Calling it a second time does nothing.
void NatClient::close() {
    if (m_closed) return;
    // Deletes the allocation (a refresh with lifetime 0), once, unanswered:
    // the relay keys allocations by our address and port, so an endpoint
    // that binds the same port again soon (a restart) would otherwise be
    // refused an allocation until the old one expires.
    if (m_relayed) {
        std::array<std::uint8_t, kMaxMessage> buf{};
        StunMessage msg{};
        StunMessage challenge = challenge_message();
        const std::size_t size = stun_usage_turn_create_refresh(
            &m_agent, &msg, buf.data(), buf.size(), &challenge, 0,
            reinterpret_cast<std::uint8_t*>(m_credentials.user.data()), m_credentials.user.size(),
            reinterpret_cast<std::uint8_t*>(m_credentials.password.data()), m_credentials.password.size(),
            kCompat);
        // Sent once and not tracked, since nothing will be waiting for the answer.
        if (size > 0) m_send(m_settings.turn->server, buf.data(), size);
        m_relayed.reset();
    }
    m_closed = true;
    m_refresh_timer.cancel();
    // Pending answers are discarded without being called. Only permission callers are told the
    // endpoint closed.
    for (auto& [key, pending] : m_pending) pending.timer->cancel();
    m_pending.clear();
    for (auto& [ip, permission] : m_permissions)
        for (auto& fn : permission.waiting) fn(fail("endpoint closed"));
    m_permissions.clear();
}

}  // namespace kivo::p2p
