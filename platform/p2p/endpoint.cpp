/*
 * Runs a peer-to-peer QUIC endpoint over one UDP socket, with all of its state touched on a single
 * strand. Reads come in batches of up to 64 datagrams, each possibly holding several coalesced
 * packets, and every packet goes either to the NAT client or to on_datagram. on_datagram routes a
 * packet to a connection by destination CID, or admits a new one after a Retry round trip.
 * Outgoing datagrams leave straight from the socket, split in the kernel when offload is on, or
 * through the relay. Dial races a peer's addresses until one handshake completes. The public
 * Endpoint, Connection and stream handles only post or dispatch work onto the strands.
 */
#include "platform/p2p/endpoint.h"

#include <gnutls/crypto.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <asio/bind_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "platform/p2p/quic_connection.h"

namespace kivo::p2p {
namespace {

// 18-byte server CIDs; the same 18 is passed to ngtcp2_pkt_decode_version_cid, since short-header
// packets carry no DCID length of their own.
constexpr std::size_t kServerCidLength = 18;
// A Retry token is good for one round trip; ten seconds leaves room for
// slow paths and relays.
constexpr ngtcp2_duration kRetryTokenLifetime = 10ull * 1000000000ull;

// Every address the socket can be reached at: with a wildcard bind, each
// non-loopback interface address of the socket's family, then loopback.
std::vector<asio::ip::udp::endpoint> reachable_addresses(const asio::ip::udp::endpoint& bound) {
    // A specific bind address is the only address; interface discovery happens only for a wildcard
    // bind.
    if (!bound.address().is_unspecified()) return {bound};
    std::vector<asio::ip::udp::endpoint> out;
    ifaddrs* list = nullptr;
    // If getifaddrs fails, the list ends up holding just the loopback address.
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* it = list; it; it = it->ifa_next) {
            // Interfaces without an address, interfaces that are down and loopback interfaces are
            // skipped; loopback is appended once at the end.
            if (!it->ifa_addr || !(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) continue;
            if (bound.address().is_v4() && it->ifa_addr->sa_family == AF_INET) {
                auto* in = reinterpret_cast<sockaddr_in*>(it->ifa_addr);
                // asio's address_v4 takes a host-order integer, hence ntohl on the network-order
                // sin_addr.
                asio::ip::address_v4 ip(ntohl(in->sin_addr.s_addr));
                out.emplace_back(ip, bound.port());
            } else if (bound.address().is_v6() && it->ifa_addr->sa_family == AF_INET6) {
                auto* in6 = reinterpret_cast<sockaddr_in6*>(it->ifa_addr);
                asio::ip::address_v6::bytes_type bytes;
                std::copy(std::begin(in6->sin6_addr.s6_addr), std::end(in6->sin6_addr.s6_addr),
                          bytes.begin());
                // The interface's scope id is kept with the address.
                asio::ip::address_v6 ip(bytes, in6->sin6_scope_id);
                // Link-local IPv6 addresses are skipped.
                if (ip.is_link_local()) continue;
                out.emplace_back(ip, bound.port());
            }
            // Stops while one slot below kMaxAddresses is still free, so the loopback address
            // appended after the loop still fits.
            if (out.size() + 1 >= kMaxAddresses) break;
        }
        freeifaddrs(list);
    }
    if (bound.address().is_v4())
        out.emplace_back(asio::ip::address_v4::loopback(), bound.port());
    else
        out.emplace_back(asio::ip::address_v6::loopback(), bound.port());
    return out;
}

// One dial: the peer's addresses are tried one after another, a stagger apart,
// and the first handshake to complete wins. Relayed candidates join after
// the relay delay (at once when there is nothing direct to try).
class Dial : public std::enable_shared_from_this<Dial> {
public:
    // One address to try; via_relay sends and receives its packets through our own relay
    // allocation.
    struct Candidate {
        asio::ip::udp::endpoint address;
        bool via_relay = false;
    };

    // Splits the peer's addresses into candidates. Example: 2 direct addresses and 1 relay address
    // with our own relay give m_direct 2, m_relayed 3 (the relay address plus both direct ones via
    // relay), and m_total 5.
    Dial(std::shared_ptr<EndpointCore> core, EndpointAddr peer, std::string alpn,
         std::function<void(Result<Connection>)> done)
        : m_core(core),
          m_peer(std::move(peer)),
          m_alpn(std::move(alpn)),
          m_done(std::move(done)),
          m_stagger(core->strand),
          m_relay_timer(core->strand) {
        for (const auto& address : m_peer.direct_addresses) m_direct.push_back({address, false});
        const bool own_relay = core->nat && core->nat->relayed();
        // The peer's relayed address: through our own relay when we have
        // one (a NAT in front of us may not let us reach it), else straight.
        for (const auto& address : m_peer.relay_addresses) m_relayed.push_back({address, own_relay});
        if (own_relay)
            for (const auto& address : m_peer.direct_addresses) m_relayed.push_back({address, true});
        // Counts every candidate, so the dial fails only after each one has failed.
        m_total = m_direct.size() + m_relayed.size();
    }

    // The relay timer and start_next run side by side; whichever attempt finishes its handshake
    // first completes the dial.
    void start() {
        auto core = m_core.lock();
        if (!core) return;
        if (!m_relayed.empty()) {
            // With no direct candidate the timer fires at once, so relayed attempts start without
            // waiting.
            m_relay_timer.expires_after(m_direct.empty() ? std::chrono::milliseconds(0)
                                                         : core->config.relay_delay);
            // Each timer callback captures the Dial, keeping it alive until the timer fires or is
            // cancelled.
            m_relay_timer.async_wait([self = shared_from_this()](std::error_code ec) {
                if (!ec) self->start_relayed();
            });
        }
        start_next();
    }

private:
    // Starts one direct attempt, then arms the stagger for the next. With stagger S and three
    // addresses, attempts start at 0, S and 2S unless the dial finishes first.
    void start_next() {
        auto core = m_core.lock();
        // Stops once the dial is decided, the core is gone or closed, or every direct candidate
        // has been started.
        if (m_finished || !core || core->closed || m_started >= m_direct.size()) return;
        attempt(*core, m_direct[m_started++]);
        if (!m_finished && m_started < m_direct.size()) {
            m_stagger.expires_after(core->config.dial_stagger);
            m_stagger.async_wait([self = shared_from_this()](std::error_code ec) {
                if (!ec) self->start_next();
            });
        }
    }

    // Candidates that do not go via our relay start at once; the others start only after the relay
    // grants permission for the peer's address.
    void start_relayed() {
        auto core = m_core.lock();
        if (m_finished || !core || core->closed) return;
        for (const auto& candidate : m_relayed) {
            if (!candidate.via_relay) {
                attempt(*core, candidate);
                continue;
            }
            // Our relay forwards nothing to or from an address it has no
            // permission for.
            core->nat->permit(candidate.address.address(),
                              [self = shared_from_this(), candidate](Status granted) {
                                  auto core = self->m_core.lock();
                                  if (self->m_finished || !core || core->closed) return;
                                  // A refused permission counts as that candidate's failure.
                                  if (!granted) return self->failed(granted.error().message);
                                  self->attempt(*core, candidate);
                              });
        }
    }

    // Creates a client connection for one candidate and records it weakly, so losing attempts can
    // be terminated later without the Dial keeping them alive.
    void attempt(EndpointCore& core, const Candidate& candidate) {
        auto conn = QuicConnection::make_client(core.shared_from_this(), candidate.address, m_peer.node_id,
                                                m_alpn, candidate.via_relay);
        // If the connection cannot be created, that counts as a failure of this candidate.
        if (!conn) return failed(conn.error().message);
        auto qc = *conn;
        m_attempts.push_back(qc);
        // The callback holds the Dial strongly and the connection weakly. A successful status
        // whose connection is already gone is reported as "connection lost".
        qc->on_established = [self = shared_from_this(),
                              weak = std::weak_ptr<QuicConnection>(qc)](Status status) {
            auto established = weak.lock();
            if (!status || !established)
                self->failed(status ? "connection lost" : status.error().message);
            else
                self->succeeded(established);
        };
        // flush sends the first Initial packet for this attempt.
        qc->flush();
    }

    // Counts failures and reports only when every candidate has failed. Failures after the dial is
    // decided still update the reason but change nothing else.
    void failed(const std::string& why) {
        ++m_failed;
        // A key mismatch says more than an unreachable address.
        if (m_reason.empty() || why.find("key") != std::string::npos) m_reason = why;
        if (m_finished || m_failed < m_total) return;
        m_finished = true;
        m_stagger.cancel();
        m_relay_timer.cancel();
        // exchange clears m_done before calling it, so done runs at most once and its captures are
        // released.
        std::exchange(m_done, nullptr)(fail("cannot reach peer: " + m_reason));
    }

    // The first completed handshake wins. A later one is closed at once, and every other live
    // attempt is terminated.
    void succeeded(const std::shared_ptr<QuicConnection>& established) {
        if (m_finished) {
            established->terminate("another address won", true);
            return;
        }
        m_finished = true;
        m_stagger.cancel();
        m_relay_timer.cancel();
        for (auto& weak : m_attempts) {
            auto attempt = weak.lock();
            if (attempt && attempt != established) attempt->terminate("another address won", true);
        }
        std::exchange(m_done, nullptr)(Connection(established));
    }

    // Weak, so a pending dial does not keep a closed endpoint alive.
    std::weak_ptr<EndpointCore> m_core;
    EndpointAddr m_peer;
    std::string m_alpn;
    std::function<void(Result<Connection>)> m_done;
    asio::steady_timer m_stagger;
    asio::steady_timer m_relay_timer;
    std::vector<Candidate> m_direct;
    std::vector<Candidate> m_relayed;
    // Failures are compared to this total; it covers direct and relayed candidates alike.
    std::size_t m_total = 0;
    // Index of the next direct candidate to start.
    std::size_t m_started = 0;
    std::size_t m_failed = 0;
    std::string m_reason;
    bool m_finished = false;
    // Every attempt started, kept weakly so that the winner can terminate the rest.
    std::vector<std::weak_ptr<QuicConnection>> m_attempts;
};

// ngtcp2 timestamps are in nanoseconds; steady_clock keeps them monotonic, so token ages cannot go
// negative from wall-clock changes.
ngtcp2_tstamp now_tstamp() {
    return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

// Socket and strand share one executor, so socket completions and endpoint work never run
// concurrently.
EndpointCore::EndpointCore(asio::io_context& context, EndpointConfig cfg, SecretKey secret,
                           TlsIdentity identity)
    : strand(asio::make_strand(context)),
      socket(strand),
      config(std::move(cfg)),
      key(std::move(secret)),
      tls(std::move(identity)) {}

// Waits for readability instead of reading, so each batch is read with recvmsg directly and the
// GRO control data can be seen.
void EndpointCore::start_receive() {
    if (closed) return;
    socket.async_wait(asio::socket_base::wait_read,
                      asio::bind_executor(strand, [self = shared_from_this()](std::error_code ec) {
                          self->on_readable(ec);
                      }));
}

// Reads up to 64 datagrams, hands each packet to the NAT client or to on_datagram, then lets each
// touched connection react once before re-arming the wait.
void EndpointCore::on_readable(std::error_code ec) {
    if (closed || ec == asio::error::operation_aborted) return;
    // Drain what else is queued on the socket before sending anything, so a
    // burst costs one flush per connection instead of one per datagram.
    constexpr int kBatch = 64;
    // Connections that received packets in this batch; duplicates are kept out by touch.
    m_touched.clear();
    for (int i = 0; i < kBatch; ++i) {
        std::size_t segment = 0;
        auto size = receive(segment);
        // Nothing left to read, or a truncated datagram, ends the batch early.
        if (!size) break;
        // STUN and TURN answers, and relayed packets, come from the servers.
        const bool from_server = nat && nat->is_server(m_rx_from);
        // A coalesced read holds several packets of `segment` bytes each.
        for (std::size_t offset = 0; offset < *size; offset += segment) {
            // Example: a 3000-byte read with segment 1200 yields packets of 1200, 1200 and 600
            // bytes.
            const std::size_t length = std::min(segment, *size - offset);
            if (from_server) {
                nat->on_datagram(m_rx_from, m_rx.data() + offset, length);
            } else if (auto conn = on_datagram(m_rx_from, m_rx.data() + offset, length, false)) {
                touch(std::move(conn));
            }
            // A packet may have closed the endpoint. The loop then ends without after_io and
            // without re-arming the receive.
            if (closed) return;
        }
    }
    // Taken out of m_touched before the after_io calls, so the next batch starts from an empty
    // list.
    auto touched = std::exchange(m_touched, {});
    for (auto& conn : touched) conn->after_io();
    start_receive();
}

// Linear search; the list only holds the connections touched in one batch.
void EndpointCore::touch(std::shared_ptr<QuicConnection> conn) {
    if (std::find(m_touched.begin(), m_touched.end(), conn) == m_touched.end())
        m_touched.push_back(std::move(conn));
}

// Reads one datagram into m_rx and its sender into m_rx_from, and reports the GRO segment size
// through segment. When no GRO size is given, segment equals the whole size.
std::optional<std::size_t> EndpointCore::receive(std::size_t& segment) {
    iovec iov{m_rx.data(), m_rx.size()};
    // Room for one int control message, which is the UDP_GRO segment size.
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
    msghdr msg{};
    msg.msg_name = m_rx_from.data();
    msg.msg_namelen = static_cast<socklen_t>(m_rx_from.capacity());
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    const ssize_t received = ::recvmsg(socket.native_handle(), &msg, 0);
    // Errors, would-block and empty reads give nullopt, and so does a datagram cut short by the
    // buffer, which is dropped.
    if (received <= 0 || (msg.msg_flags & MSG_TRUNC)) return std::nullopt;
    // Shrinks the endpoint to the address length the kernel actually wrote.
    m_rx_from.resize(msg.msg_namelen);
    const auto size = static_cast<std::size_t>(received);
    segment = size;
    for (cmsghdr* cmsg = CMSG_FIRSTHDR(&msg); cmsg; cmsg = CMSG_NXTHDR(&msg, cmsg)) {
        if (cmsg->cmsg_level == SOL_UDP && cmsg->cmsg_type == UDP_GRO) {
            int gro_size = 0;
            std::memcpy(&gro_size, CMSG_DATA(cmsg), sizeof gro_size);
            // A GRO size is used only if it is positive and smaller than the read, so a single
            // packet is still one segment.
            if (gro_size > 0 && static_cast<std::size_t>(gro_size) < size)
                segment = static_cast<std::size_t>(gro_size);
        }
    }
    return size;
}

// Returns the connection that took the packet so the caller can touch it, or null when the packet
// was dropped or answered statelessly.
std::shared_ptr<QuicConnection> EndpointCore::on_datagram(const asio::ip::udp::endpoint& from,
                                                          const std::uint8_t* data, std::size_t size,
                                                          bool via_relay) {
    ngtcp2_version_cid vc;
    // Decoding only the version and CIDs, without any connection state, is enough for routing.
    int rv = ngtcp2_pkt_decode_version_cid(&vc, data, size, 18);
    if (rv != 0) return nullptr;
    // The CID bytes themselves, as a string, are the map key.
    auto it = m_by_cid.find(std::string(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen));
    if (it != m_by_cid.end()) {
        auto conn = it->second;
        // A packet must come the way its connection goes: straight, or
        // through the relay.
        if (conn->via_relay() != via_relay) return nullptr;
        // Packets for known connections go on without any admission check.
        conn->on_packet(data, size);
        return conn;
    }
    ngtcp2_pkt_hd header;
    // Packets that ngtcp2 does not accept as a new connection, and every new connection while no
    // accept handler is set, are dropped silently.
    if (ngtcp2_accept(&header, data, size) != 0 || !accept_handler) return nullptr;
    const std::string source = source_key(from, via_relay);
    // Over the global or per-source limits, the source gets a stateless CONNECTION_REFUSED close.
    if (!admit(source)) {
        refuse(from, header, NGTCP2_CONNECTION_REFUSED, via_relay);
        return nullptr;
    }
    // A source proves it receives at its address by echoing a Retry token
    // before the endpoint keeps any state for it, so a flood of Initials
    // from forged addresses costs one stateless answer each.
    if (header.token.len == 0) {
        send_retry(from, header, via_relay);
        return nullptr;
    }
    // Filled from the token with the DCID of the client's first Initial, which the server
    // connection needs.
    ngtcp2_cid original_dcid{};
    // The token must be a Retry token that verifies against this source address and DCID and is at
    // most 10 s old. Anything else gets INVALID_TOKEN.
    if (header.token.base[0] != NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY ||
        ngtcp2_crypto_verify_retry_token(&original_dcid, header.token.base, header.token.len,
                                         token_secret.data(), token_secret.size(), header.version,
                                         from.data(), static_cast<ngtcp2_socklen>(from.size()), &header.dcid,
                                         kRetryTokenLifetime, now_tstamp()) != 0) {
        refuse(from, header, NGTCP2_INVALID_TOKEN, via_relay);
        return nullptr;
    }
    // Creation failure drops the packet without an answer.
    auto conn = QuicConnection::make_server(shared_from_this(), from, header, &original_dcid, via_relay);
    if (!conn) return nullptr;
    auto qc = *conn;
    // Holds the core weakly so a connection does not keep it alive. An established connection is
    // handed to accept_handler only while the endpoint is open and still serving.
    qc->on_established = [self = weak_from_this(), weak = std::weak_ptr<QuicConnection>(qc)](Status status) {
        auto core = self.lock();
        auto established = weak.lock();
        if (!status || !core || !established || core->closed || !core->accept_handler) return;
        core->accept_handler(Connection(established));
    };
    // The Initial that created the connection is also its first packet.
    qc->on_packet(data, size);
    return qc;
}

// The global limits come first. A source with no entry in m_load is admitted when they allow it.
bool EndpointCore::admit(const std::string& source) const {
    if (m_connections >= config.max_connections || m_handshakes >= config.max_handshakes) return false;
    auto it = m_load.find(source);
    if (it == m_load.end()) return true;
    return it->second.connections < config.max_connections_per_source &&
           it->second.handshakes < config.max_handshakes_per_source;
}

// A new connection counts toward its source's and the global totals, both as a connection and as a
// pending handshake.
void EndpointCore::connection_started(const std::string& source) {
    auto& load = m_load[source];
    ++load.connections;
    ++load.handshakes;
    ++m_connections;
    ++m_handshakes;
}

// Drops only the handshake count; the connection still counts until connection_ended.
void EndpointCore::handshake_ended(const std::string& source) {
    auto it = m_load.find(source);
    if (it == m_load.end()) return;
    --it->second.handshakes;
    --m_handshakes;
}

// The source entry is erased once its last connection ends, so admit treats it as new again.
void EndpointCore::connection_ended(const std::string& source) {
    auto it = m_load.find(source);
    if (it == m_load.end()) return;
    --it->second.connections;
    --m_connections;
    if (it->second.connections == 0) m_load.erase(it);
}

// Sends a Retry with a fresh random 18-byte SCID and a token tied to the client's address and
// original DCID, keeping no state.
void EndpointCore::send_retry(const asio::ip::udp::endpoint& to, const ngtcp2_pkt_hd& header,
                              bool via_relay) {
    ngtcp2_cid retry_scid{};
    retry_scid.datalen = kServerCidLength;
    // Without random bytes no Retry is sent; the client can resend its Initial.
    if (gnutls_rnd(GNUTLS_RND_NONCE, retry_scid.data, retry_scid.datalen) != 0) return;
    std::array<std::uint8_t, NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN> token{};
    const ngtcp2_ssize token_size = ngtcp2_crypto_generate_retry_token(
        token.data(), token_secret.data(), token_secret.size(), header.version, to.data(),
        static_cast<ngtcp2_socklen>(to.size()), &retry_scid, &header.dcid, now_tstamp());
    if (token_size < 0) return;
    // 256 bytes holds the Retry header plus a token of up to NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN.
    std::array<std::uint8_t, 256> packet{};
    const ngtcp2_ssize n =
        ngtcp2_crypto_write_retry(packet.data(), packet.size(), header.version, &header.scid, &retry_scid,
                                  &header.dcid, token.data(), static_cast<std::size_t>(token_size));
    if (n > 0) send_packet(to, packet.data(), static_cast<std::size_t>(n), via_relay);
}

// Stateless CONNECTION_CLOSE with the given error code, addressed to the client's SCID.
void EndpointCore::refuse(const asio::ip::udp::endpoint& to, const ngtcp2_pkt_hd& header, std::uint64_t code,
                          bool via_relay) {
    std::array<std::uint8_t, 256> packet{};
    const ngtcp2_ssize n = ngtcp2_crypto_write_connection_close(packet.data(), packet.size(), header.version,
                                                                &header.scid, &header.dcid, code, nullptr, 0);
    if (n > 0) send_packet(to, packet.data(), static_cast<std::size_t>(n), via_relay);
}

// Relayed packets are dropped when there is no NAT client. Direct send errors are ignored, and
// nothing is sent after close.
void EndpointCore::send_packet(const asio::ip::udp::endpoint& to, const std::uint8_t* data, std::size_t size,
                               bool via_relay) {
    if (closed) return;
    if (via_relay) {
        if (nat) nat->send(to, data, size);
        return;
    }
    std::error_code ec;
    // A full socket buffer loses the datagram; QUIC recovery resends it.
    socket.send_to(asio::buffer(data, size), to, 0, ec);
}

// Sends size bytes as packets of segment bytes, with one sendmsg when offload is on. Example: 2500
// bytes with segment 1200 go out as 1200, 1200 and 100.
void EndpointCore::send_segments(const asio::ip::udp::endpoint& to, const std::uint8_t* data,
                                 std::size_t size, std::size_t segment, bool via_relay) {
    if (closed) return;
    // Offload applies only to direct sends of more than one packet.
    if (!via_relay && segmentation_offload && size > segment) {
        iovec iov{const_cast<std::uint8_t*>(data), size};
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(std::uint16_t))> control{};
        msghdr msg{};
        msg.msg_name = const_cast<sockaddr*>(to.data());
        msg.msg_namelen = static_cast<socklen_t>(to.size());
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
        cmsg->cmsg_level = SOL_UDP;
        cmsg->cmsg_type = UDP_SEGMENT;
        cmsg->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
        // UDP_SEGMENT takes a 16-bit size.
        const auto segment_size = static_cast<std::uint16_t>(segment);
        std::memcpy(CMSG_DATA(cmsg), &segment_size, sizeof segment_size);
        if (::sendmsg(socket.native_handle(), &msg, 0) >= 0) return;
        // A full socket buffer loses the packets, as it would one by one.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return;
        // A device that cannot checksum segments refuses them for good;
        // other refusals (a segment too large for the path) concern this
        // batch only. Either way each packet gets its own fate below.
        if (errno == EIO) segmentation_offload = false;
    }
    // The one-by-one path: relayed sends, offload off, a single packet, or a refused sendmsg other
    // than a full buffer.
    for (std::size_t offset = 0; offset < size; offset += segment)
        send_packet(to, data + offset, std::min(segment, size - offset), via_relay);
}

// Overwrites any earlier owner of the same CID bytes; one connection may be registered under
// several CIDs.
void EndpointCore::register_cid(const std::uint8_t* data, std::size_t size,
                                const std::shared_ptr<QuicConnection>& conn) {
    m_by_cid[std::string(reinterpret_cast<const char*>(data), size)] = conn;
}

void EndpointCore::unregister_cid(const std::uint8_t* data, std::size_t size) {
    m_by_cid.erase(std::string(reinterpret_cast<const char*>(data), size));
}

// Prepares to be dialled by peer: opens our NAT toward its direct addresses and lets its packets
// through our relay.
void EndpointCore::expect(const EndpointAddr& peer) {
    if (closed) return;
    // A datagram to each of the peer's direct addresses opens our NAT for
    // its answers while the peer dials in (the peer drops it unread).
    const std::uint8_t punch = 0;
    for (const auto& address : peer.direct_addresses)
        if (address.protocol() == local.protocol()) send_packet(address, &punch, 1);
    if (!nat || !nat->relayed()) return;
    // The empty callback means the outcome of the permission is not awaited.
    for (const auto& address : peer.direct_addresses) nat->permit(address.address(), {});
    for (const auto& address : peer.relay_addresses) nat->permit(address.address(), {});
}

// Terminates every connection once, releases the relay, then closes the socket. A second call does
// nothing.
void EndpointCore::close_all() {
    if (closed) return;
    std::vector<std::shared_ptr<QuicConnection>> conns;
    for (auto& [cid, conn] : m_by_cid) conns.push_back(conn);
    // Sorting and unique remove the duplicates of connections registered under several CIDs.
    std::sort(conns.begin(), conns.end());
    conns.erase(std::unique(conns.begin(), conns.end()), conns.end());
    for (auto& conn : conns) conn->terminate("endpoint closed", true);
    m_by_cid.clear();
    // Before `closed`: the relay client's last word (deleting its
    // allocation) still goes out through the socket.
    if (nat) nat->close();
    closed = true;
    // Clearing the handler also makes on_datagram drop any new connection.
    accept_handler = nullptr;
    std::error_code ec;
    socket.close(ec);
}

// Failures are posted rather than called inline, so done never runs inside dial.
void EndpointCore::dial(EndpointAddr peer, std::string alpn, std::function<void(Result<Connection>)> done) {
    if (closed) {
        asio::post(strand, [done = std::move(done)] { done(fail("endpoint closed")); });
        return;
    }
    if (peer.direct_addresses.empty() && peer.relay_addresses.empty()) {
        asio::post(strand, [done = std::move(done)] { done(fail("peer has no address")); });
        return;
    }
    // The peer dials us too; through our relay its packets arrive only from
    // addresses we permitted.
    expect(peer);
    // The Dial keeps itself alive through its own timer and connection callbacks; nothing else
    // holds it.
    std::make_shared<Dial>(shared_from_this(), std::move(peer), std::move(alpn), std::move(done))->start();
}

// Public handles: each posts its work to the strand.

Connection::Connection(std::shared_ptr<QuicConnection> conn) : m_conn(std::move(conn)) {}

// Read straight from the connection, without going through its strand.
const NodeId& Connection::remote_node_id() const {
    return m_conn->peer();
}
const std::string& Connection::alpn() const {
    return m_conn->alpn();
}
asio::ip::udp::endpoint Connection::remote_address() const {
    return m_conn->remote();
}

// Each call captures m_conn by shared_ptr, so the connection lives until the work has run on its
// strand.
void Connection::open_uni(std::function<void(Result<SendStream>)> done) const {
    asio::dispatch(m_conn->strand(),
                   [conn = m_conn, done = std::move(done)]() mutable { conn->open_uni(std::move(done)); });
}

void Connection::accept_uni(std::function<void(Result<RecvStream>)> done) const {
    asio::dispatch(m_conn->strand(),
                   [conn = m_conn, done = std::move(done)]() mutable { conn->accept_uni(std::move(done)); });
}

void Connection::on_closed(std::function<void(Error)> done) const {
    asio::dispatch(m_conn->strand(),
                   [conn = m_conn, done = std::move(done)]() mutable { conn->on_closed(std::move(done)); });
}

void Connection::close() const {
    asio::dispatch(m_conn->strand(), [conn = m_conn] { conn->terminate("closed", true); });
}

void Connection::tracked_streams(std::function<void(std::size_t)> done) const {
    asio::dispatch(m_conn->strand(),
                   [conn = m_conn, done = std::move(done)] { done(conn->tracked_streams()); });
}

// The Guard is held by shared_ptr; when its last holder goes, the stream is abandoned.
RecvStream::RecvStream(std::shared_ptr<QuicConnection> conn, std::int64_t id)
    : m_conn(std::move(conn)), m_id(id), m_guard(std::make_shared<Guard>(m_conn, id)) {}

// A default Guard with no connection does nothing.
RecvStream::Guard::~Guard() {
    if (!conn) return;
    auto& strand = conn->strand();
    // Posted, not dispatched, so abandon never runs inside the destructor, even on the strand.
    asio::post(strand, [conn = std::move(conn), id = id] { conn->abandon(id); });
}

void RecvStream::read(std::function<void(Result<Bytes>)> done) const {
    asio::dispatch(m_conn->strand(), [conn = m_conn, id = m_id, done = std::move(done)]() mutable {
        // Count 0 with an empty head is the plain read.
        conn->read(id, 0, {}, std::move(done));
    });
}

void RecvStream::read_exact(std::size_t count, std::function<void(Result<Bytes>)> done) const {
    read_exact_onto({}, count, std::move(done));
}

void RecvStream::read_exact_onto(Bytes head, std::size_t count,
                                 std::function<void(Result<Bytes>)> done) const {
    // conn->read takes 0 for a plain read, so an exact read of nothing is answered here with head
    // as it is, posted so done still runs later.
    if (count == 0) {
        asio::post(m_conn->strand(),
                   [head = std::move(head), done = std::move(done)]() mutable { done(std::move(head)); });
        return;
    }
    asio::dispatch(m_conn->strand(), [conn = m_conn, id = m_id, head = std::move(head), count,
                                      done = std::move(done)]() mutable {
        conn->read(id, count, std::move(head), std::move(done));
    });
}

// The bytes move into the strand task with no copy of the buffer.
void SendStream::write(Bytes bytes, std::function<void(Status)> done) const {
    asio::dispatch(m_conn->strand(),
                   [conn = m_conn, id = m_id, bytes = std::move(bytes), done = std::move(done)]() mutable {
                       conn->write(id, std::move(bytes), std::move(done));
                   });
}

void SendStream::finish() const {
    asio::dispatch(m_conn->strand(), [conn = m_conn, id = m_id] { conn->finish(id); });
}

// Creates the endpoint synchronously: key, TLS identity, Retry token key, socket options and
// address. Receiving starts on the strand.
Result<std::shared_ptr<Endpoint>> Endpoint::bind(asio::io_context& context, EndpointConfig config) {
    // The given secret key is used, or a new one is generated.
    SecretKey key = config.secret_key ? *config.secret_key : SecretKey::generate();
    auto tls = TlsIdentity::create(key);
    if (!tls) return fail(tls.error().message);
    auto core = std::make_shared<EndpointCore>(context, config, key, std::move(*tls));
    core->accept_filter = config.accept_filter;
    // A random token key protects the Retry tokens of this endpoint instance only.
    if (gnutls_rnd(GNUTLS_RND_KEY, core->token_secret.data(), core->token_secret.size()) != 0)
        return fail("cannot make the token key");
    std::error_code ec;
    core->socket.open(config.bind_address.protocol(), ec);
    if (!ec) core->socket.bind(config.bind_address, ec);
    if (!ec) core->socket.non_blocking(true, ec);
    // Open, bind and non-blocking mode must all succeed; the later socket options are best effort.
    if (ec) return fail("cannot bind UDP socket: " + ec.message());
    // Datagrams too large for the path fail locally instead of fragmenting,
    // which is what path MTU discovery relies on.
    if (config.bind_address.protocol() == asio::ip::udp::v4()) {
        // With DO, oversize IPv4 sends fail instead of being fragmented.
        int mode = IP_PMTUDISC_DO;
        ::setsockopt(core->socket.native_handle(), IPPROTO_IP, IP_MTU_DISCOVER, &mode, sizeof mode);
    } else {
        int mode = IPV6_PMTUDISC_DO;
        ::setsockopt(core->socket.native_handle(), IPPROTO_IPV6, IPV6_MTU_DISCOVER, &mode, sizeof mode);
    }
    // Segmentation offload (Linux 4.18 and later) lets one system call
    // carry many equal-sized packets; setting a size of 0 only asks whether
    // the kernel knows the option.
    int no_segment = 0;
    // A zero size only asks whether the kernel knows the option; send_segments turns offload off
    // if sends later fail with EIO.
    core->segmentation_offload =
        ::setsockopt(core->socket.native_handle(), SOL_UDP, UDP_SEGMENT, &no_segment, sizeof no_segment) == 0;
    // Likewise on the way in: the kernel may hand over runs of packets of
    // one size in one read, with the size alongside.
    int coalesce = 1;
    ::setsockopt(core->socket.native_handle(), SOL_UDP, UDP_GRO, &coalesce, sizeof coalesce);
    // Room for bursts of full-size records between two reads.
    core->socket.set_option(asio::socket_base::receive_buffer_size(8 << 20), ec);
    // 8 << 20 is 8 MiB for each buffer.
    core->socket.set_option(asio::socket_base::send_buffer_size(8 << 20), ec);
    core->local = core->socket.local_endpoint(ec);
    if (ec) return fail("cannot read bound address: " + ec.message());
    core->update_addr();
    // The receive loop starts on the strand, never on the calling thread.
    asio::dispatch(core->strand, [core] { core->start_receive(); });
    // The endpoint is created with new, not make_shared.
    return std::shared_ptr<Endpoint>(new Endpoint(core));
}

// Rebuilds the advertised address from the local addresses, the NAT-reflexive addresses and the
// relay allocation.
void EndpointCore::update_addr() {
    EndpointAddr next{key.public_key(), reachable_addresses(local), config.relay_url, {}};
    if (nat) {
        // The reflexive address goes before loopback, which is tried last.
        auto at =
            next.direct_addresses.empty() ? next.direct_addresses.end() : next.direct_addresses.end() - 1;
        // Each mapped address is skipped if already listed, or if adding it would leave the list
        // no longer below kMaxAddresses.
        for (const auto& mapped : nat->reflexive()) {
            if (std::find(next.direct_addresses.begin(), next.direct_addresses.end(), mapped) !=
                    next.direct_addresses.end() ||
                next.direct_addresses.size() + 2 > kMaxAddresses)
                continue;
            // insert returns the new element; +1 points at the last entry again, keeping the
            // mapped addresses in order.
            at = next.direct_addresses.insert(at, mapped) + 1;
        }
        if (auto relayed = nat->relayed()) next.relay_addresses.push_back(*relayed);
    }
    addr = std::move(next);
}

// Without NAT settings, or when bind fails, the result is posted at once. Otherwise done waits
// until the NAT client has started.
void Endpoint::bind_async(asio::io_context& context, EndpointConfig config,
                          std::function<void(Result<std::shared_ptr<Endpoint>>)> done) {
    auto nat_settings = config.nat;
    auto timeout = config.nat_timeout;
    auto bound = bind(context, std::move(config));
    if (!bound || nat_settings.empty()) {
        asio::post(context,
                   [done = std::move(done), bound = std::move(bound)]() mutable { done(std::move(bound)); });
        return;
    }
    auto endpoint = *bound;
    auto core = endpoint->m_core;
    asio::dispatch(core->strand, [core, endpoint, nat_settings = std::move(nat_settings), timeout,
                                  done = std::move(done)]() mutable {
        std::weak_ptr<EndpointCore> weak = core;
        // The send callback holds the core weakly, so the NatClient held by the core does not keep
        // the core alive.
        core->nat = std::make_shared<NatClient>(
            core->strand, std::move(nat_settings),
            [weak](const asio::ip::udp::endpoint& to, const std::uint8_t* data, std::size_t size) {
                // Our NAT client's traffic always goes straight out of the socket.
                if (auto c = weak.lock()) c->send_packet(to, data, size);
            },
            timeout);
        core->nat->on_data = [weak](const asio::ip::udp::endpoint& peer, const std::uint8_t* data,
                                    std::size_t size) {
            auto c = weak.lock();
            if (!c || c->closed) return;
            // Relayed packets are routed with via_relay true, so only connections that go through
            // the relay accept them.
            if (auto conn = c->on_datagram(peer, data, size, true)) c->touch(std::move(conn));
        };
        // The endpoint captured here stays alive until start completes.
        core->nat->start([core, endpoint, done = std::move(done)]() mutable {
            // The address is set before anyone else sees the endpoint.
            core->update_addr();
            done(std::move(endpoint));
        });
    });
}

// Runs on the strand like every other core call.
void Endpoint::expect(EndpointAddr peer) {
    asio::dispatch(m_core->strand, [core = m_core, peer = std::move(peer)] { core->expect(peer); });
}

// Fails when no NAT client is configured.
void Endpoint::relay_status(std::function<void(Status)> done) const {
    asio::dispatch(m_core->strand, [core = m_core, done = std::move(done)] {
        if (!core->nat) return done(fail("no relay configured"));
        done(core->nat->relay_status());
    });
}

// Closing is dispatched with its own copy of the core, so close_all runs even after this Endpoint
// is gone.
Endpoint::~Endpoint() {
    close();
}

const NodeId& Endpoint::node_id() const {
    return m_core->key.public_key();
}
const EndpointAddr& Endpoint::addr() const {
    return m_core->addr;
}

// Setting a handler is what enables accepting; on_datagram drops new connections until then.
void Endpoint::serve(std::vector<std::string> alpns, std::function<void(Connection)> handler) {
    asio::dispatch(m_core->strand,
                   [core = m_core, alpns = std::move(alpns), handler = std::move(handler)]() mutable {
                       core->accepted_alpns = std::move(alpns);
                       core->accept_handler = std::move(handler);
                   });
}

// Replaces the filter on the strand, so it takes effect in order with packet handling.
void Endpoint::set_accept_filter(AcceptFilter filter) {
    asio::dispatch(m_core->strand, [core = m_core, filter = std::move(filter)]() mutable {
        core->accept_filter = std::move(filter);
    });
}

// The set is built once and shared by every copy of the filter.
void Endpoint::allow_only(std::vector<NodeId> peers) {
    auto allowed = std::make_shared<const std::unordered_set<NodeId>>(peers.begin(), peers.end());
    set_accept_filter([allowed](const NodeId& peer) { return allowed->count(peer) > 0; });
}

// The dial itself runs on the strand.
void Endpoint::connect(EndpointAddr peer, std::string alpn, std::function<void(Result<Connection>)> done) {
    asio::dispatch(m_core->strand, [core = m_core, peer = std::move(peer), alpn = std::move(alpn),
                                    done = std::move(done)]() mutable {
        core->dial(std::move(peer), std::move(alpn), std::move(done));
    });
}

// done runs after every connection has been terminated and the socket closed.
void Endpoint::close(std::function<void()> done) {
    asio::dispatch(m_core->strand, [core = m_core, done = std::move(done)] {
        core->close_all();
        if (done) done();
    });
}

}  // namespace kivo::p2p
