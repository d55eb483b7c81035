/*
 * Runs one QUIC connection on top of ngtcp2 and GnuTLS for a shared EndpointCore, which routes
 * datagrams to it by connection id and sends its packets. make_client and make_server build the
 * ngtcp2 connection and TLS session and register the first connection ids. on_packet feeds
 * datagrams to ngtcp2, whose callbacks update per-stream StreamState; after_io turns that state
 * into establishment, accepted streams and answered reads, then flushes. Writes append chunks that
 * flush hands to ngtcp2 in batched packets, and acknowledgements trim them and release waiting
 * writers. Every user callback is posted to the strand, and terminate fails all that is still
 * pending exactly once.
 */
#include "platform/p2p/quic_connection.h"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <cstring>

#include "platform/p2p/path.h"

namespace kivo::p2p {
namespace {

// Each connection id this side issues is this many random bytes, within QUIC's limit of 20.
constexpr std::size_t kCidLength = 18;
// Application error code sent with STOP_SENDING for a stream nobody reads.
constexpr std::uint64_t kUnreadStreamCode = 1;
// Incoming streams that may wait for accept_uni at once.
constexpr std::size_t kMaxWaitingStreams = 4;
// A writer waits once this much of its stream is still unacknowledged.
constexpr std::uint64_t kSendHighWater = 4u << 20;
// Receive windows: a whole 2 MiB record fits in flight with room to spare.
constexpr std::uint64_t kStreamWindow = 8u << 20;
// Both windows are only starting values sent in the transport parameters; fill_settings lets
// ngtcp2 grow them to four times this.
constexpr std::uint64_t kConnectionWindow = 16u << 20;
// Caps packets per flush call so one busy connection yields the strand; reaching it schedules
// another flush.
constexpr std::size_t kMaxPacketsPerFlush = 64;
// ngtcp2 0.12 keeps a STREAM frame of up to 4 pieces in its per-connection
// pool and allocates larger ones apart; retransmitting a larger one can
// lose it (fixed upstream only in 1.x). Frames stay within the pool size.
constexpr std::size_t kMaxVecsPerPacket = 4;
// Writes up to this size are merged into a tail chunk not yet handed to
// ngtcp2, so that four pieces fill a datagram.
constexpr std::size_t kCoalesceBytes = 64 * 1024;
// What the kernel takes in one segmented send: at most 64 segments and one
// UDP datagram's worth of bytes.
constexpr std::size_t kMaxSegments = 64;
// Same as the largest UDP payload over IPv4, so one segmented send never exceeds a datagram the
// kernel accepts.
constexpr std::size_t kMaxBatchBytes = 65507;
// Datagrams on a path that leaves the host: the largest size ngtcp2's path
// MTU discovery probes for.
constexpr std::size_t kNetworkDatagram = 1452;
// STUN header, XOR-PEER-ADDRESS (IPv6) and DATA header of a Send indication.
constexpr std::size_t kRelayOverhead = 20 + 24 + 4;

// Nanoseconds on the steady clock since its epoch; arm_timer turns ngtcp2's expiry back into a
// steady_clock time point, so both must use this one base.
ngtcp2_tstamp now_ns() {
    return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Example: 30000 ms gives 30,000,000,000 ns; ngtcp2 durations are in nanoseconds.
std::uint64_t to_ns(std::chrono::milliseconds ms) {
    return static_cast<std::uint64_t>(ms.count()) * 1000000u;
}

// Connection ids, stateless reset tokens and ngtcp2's own random needs come from here; there is no
// fallback, so a generator failure stops the process.
void random_bytes(std::uint8_t* out, std::size_t size) {
    if (gnutls_rnd(GNUTLS_RND_RANDOM, out, size) != 0) {
        std::fputs("p2p: random generator failed\n", stderr);
        std::abort();
    }
}

// user_data is the QuicConnection pointer passed as qc.get() when the ngtcp2 connection was
// created.
QuicConnection* self(void* user_data) {
    return static_cast<QuicConnection*>(user_data);
}

void cb_rand(std::uint8_t* dest, std::size_t size, const ngtcp2_rand_ctx*) {
    random_bytes(dest, size);
}

// The stream offset is dropped: handle_stream_data appends bytes in the order the callbacks
// arrive.
int cb_recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t,
                        const std::uint8_t* data, std::size_t size, void* user_data, void*) {
    return self(user_data)->handle_stream_data(id, data, size, (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0);
}

int cb_stream_open(ngtcp2_conn*, std::int64_t id, void* user_data) {
    return self(user_data)->handle_stream_open(id);
}

int cb_stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t, void* user_data,
                    void*) {
    // An application error code set on close means a reset, which handle_stream_close reports as
    // "stream reset by peer".
    return self(user_data)->handle_stream_close(id,
                                                (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) != 0);
}

int cb_stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t, void* user_data, void*) {
    // A reset always counts as an application error here.
    return self(user_data)->handle_stream_close(id, true);
}

int cb_acked(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t size, void* user_data,
             void*) {
    // offset + size is the end of the acknowledged range; handle_acked keeps the largest end seen.
    return self(user_data)->handle_acked(id, offset + size);
}

int cb_new_cid(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t length, void* user_data) {
    return self(user_data)->handle_new_cid(cid, token, length);
}

int cb_remove_cid(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
    return self(user_data)->handle_remove_cid(cid);
}

int cb_handshake_completed(ngtcp2_conn*, void* user_data) {
    return self(user_data)->handle_handshake_completed();
}

int cb_handshake_confirmed(ngtcp2_conn*, void* user_data) {
    return self(user_data)->handle_handshake_confirmed();
}

// GnuTLS finds the connection through the m_conn_ref that setup_tls stores as the session pointer.
ngtcp2_conn* cb_get_conn(ngtcp2_crypto_conn_ref* ref) {
    return static_cast<QuicConnection*>(ref->user_data)->raw();
}

// Only the handshake entry points differ by role: a client sends the first Initial and handles
// Retry, a server reads the client's Initial. The rest are the stock crypto callbacks plus the
// handlers above.
ngtcp2_callbacks make_callbacks(QuicConnection::Role role) {
    ngtcp2_callbacks cb{};
    if (role == QuicConnection::Role::Client) {
        cb.client_initial = ngtcp2_crypto_client_initial_cb;
        cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    } else {
        cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    }
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = cb_rand;
    cb.get_new_connection_id = cb_new_cid;
    cb.remove_connection_id = cb_remove_cid;
    cb.recv_stream_data = cb_recv_stream_data;
    cb.stream_open = cb_stream_open;
    cb.stream_close = cb_stream_close;
    cb.stream_reset = cb_stream_reset;
    cb.acked_stream_data_offset = cb_acked;
    cb.handshake_completed = cb_handshake_completed;
    cb.handshake_confirmed = cb_handshake_confirmed;
    return cb;
}

// Every connection uses CUBIC and handshake_timeout from the config; only the datagram size
// depends on the path, chosen in the three branches below.
void fill_settings(ngtcp2_settings& settings, const EndpointConfig& config,
                   const asio::ip::udp::endpoint& remote, bool via_relay) {
    ngtcp2_settings_default(&settings);
    settings.initial_ts = now_ns();
    settings.cc_algo = NGTCP2_CC_ALGO_CUBIC;
    // Upper bounds for ngtcp2's window auto-tuning, four times the starting windows in
    // fill_params.
    settings.max_window = 4 * kConnectionWindow;
    settings.max_stream_window = 4 * kStreamWindow;
    settings.handshake_timeout = to_ns(config.handshake_timeout);
    if (via_relay) {
        // A Send indication wraps each packet in 36 more bytes, and the
        // relay's own path is unknown: the packet stays within an Ethernet
        // frame once wrapped.
        settings.max_tx_udp_payload_size = kNetworkDatagram - kRelayOverhead;
    } else if (auto payload = host_path_payload(remote)) {
        // A peer on this host is reached over loopback, whose MTU is known
        // and large: every datagram may fill it, which cuts the per-packet
        // work (system calls, headers, acknowledgements) by an order of
        // magnitude. Nothing to discover on such a path.
        settings.max_tx_udp_payload_size = *payload;
        // Both shaping and discovery are switched off so the payload computed for loopback is used
        // from the first packet.
        settings.no_tx_udp_payload_size_shaping = 1;
        settings.no_pmtud = 1;
    } else {
        // Other paths start at 1200 bytes and grow by path MTU discovery;
        // the socket never fragments.
        settings.max_tx_udp_payload_size = kNetworkDatagram;
    }
}

// The peer may open 16 unidirectional streams and no bidirectional ones; forget_closed_streams
// raises the unidirectional limit as streams are let go.
void fill_params(ngtcp2_transport_params& params, const EndpointConfig& config) {
    ngtcp2_transport_params_default(&params);
    params.initial_max_streams_uni = 16;
    params.initial_max_streams_bidi = 0;
    params.initial_max_stream_data_uni = kStreamWindow;
    params.initial_max_data = kConnectionWindow;
    params.max_idle_timeout = to_ns(config.idle_timeout);
}

// Makes room for `more` bytes in `buffer`, growing geometrically but never
// past `limit`, the size the buffer is known to end at.
void grow(Bytes& buffer, std::size_t more, std::size_t limit) {
    // Example: size 100, capacity 100, more 50, limit 1000: needed 150, doubled capacity 200, so
    // 200 is reserved. With limit 160 only 160 is reserved, and a limit below needed still yields
    // needed.
    const std::size_t needed = buffer.size() + more;
    if (needed <= buffer.capacity()) return;
    buffer.reserve(std::min(std::max(needed, 2 * buffer.capacity()), std::max(limit, needed)));
}

// The path points into the endpoints' storage, so it stays valid only while they live; callers
// pass the connection's own members.
ngtcp2_path make_path(asio::ip::udp::endpoint& local, asio::ip::udp::endpoint& remote) {
    ngtcp2_path path{};
    path.local.addr = local.data();
    path.local.addrlen = static_cast<ngtcp2_socklen>(local.size());
    path.remote.addr = remote.data();
    path.remote.addrlen = static_cast<ngtcp2_socklen>(remote.size());
    return path;
}

}  // namespace

// Builds the key the core counts connections and handshakes by: the raw 4 or 16 address bytes,
// with "/" and the port appended via a relay. Without a relay, connections from any port of one
// host share a key.
std::string source_key(const asio::ip::udp::endpoint& from, bool via_relay) {
    std::string key;
    if (from.address().is_v4()) {
        auto bytes = from.address().to_v4().to_bytes();
        key.assign(bytes.begin(), bytes.end());
    } else {
        auto bytes = from.address().to_v6().to_bytes();
        key.assign(bytes.begin(), bytes.end());
    }
    // Every peer behind one relay shares its IP address; there the port
    // tells them apart.
    if (via_relay) key += "/" + std::to_string(from.port());
    return key;
}

// The timer runs on the endpoint's strand, so its handler never overlaps the other methods.
QuicConnection::QuicConnection(const std::shared_ptr<EndpointCore>& core, Role role,
                               asio::ip::udp::endpoint remote, bool via_relay)
    : m_core(core),
      m_strand(core->strand),
      m_role(role),
      m_remote(remote),
      m_local(core->local),
      m_timer(core->strand),
      m_via_relay(via_relay) {}

// The ngtcp2 connection holds the GnuTLS session as its native handle and is deleted before the
// session.
QuicConnection::~QuicConnection() {
    if (m_conn) ngtcp2_conn_del(m_conn);
    if (m_session) gnutls_deinit(m_session);
}

// Every completion goes through here, so user callbacks run after the current method returns and
// cannot re-enter it while its state is half updated.
template <typename F>
void QuicConnection::post(F&& fn) {
    asio::post(m_strand, std::forward<F>(fn));
}

Result<std::shared_ptr<QuicConnection>> QuicConnection::make_client(const std::shared_ptr<EndpointCore>& core,
                                                                    asio::ip::udp::endpoint remote,
                                                                    NodeId expected, std::string alpn,
                                                                    bool via_relay) {
    // A direct path uses the endpoint's own socket, which serves one address family; through a
    // relay the family of the peer's address does not matter.
    if (!via_relay && remote.protocol() != core->local.protocol())
        return fail("address family not served by this endpoint");
    // The constructor is private to the class, hence new rather than make_shared.
    std::shared_ptr<QuicConnection> qc(new QuicConnection(core, Role::Client, remote, via_relay));
    qc->m_expected = expected;
    qc->m_alpns = {std::move(alpn)};

    ngtcp2_cid dcid{};
    ngtcp2_cid scid{};
    dcid.datalen = scid.datalen = kCidLength;
    random_bytes(dcid.data, kCidLength);
    random_bytes(scid.data, kCidLength);
    ngtcp2_settings settings;
    ngtcp2_transport_params params;
    fill_settings(settings, core->config, remote, via_relay);
    fill_params(params, core->config);
    ngtcp2_callbacks callbacks = make_callbacks(Role::Client);
    ngtcp2_path path = make_path(qc->m_local, qc->m_remote);
    // qc.get() becomes the user_data every ngtcp2 callback gets back through self().
    int rv = ngtcp2_conn_client_new(&qc->m_conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks,
                                    &settings, &params, nullptr, qc.get());
    if (rv != 0) return fail(std::string("quic client: ") + ngtcp2_strerror(rv));
    // setup_tls needs m_conn to exist, since it installs the session as its native handle.
    if (auto tls = qc->setup_tls(qc->m_alpns); !tls) return fail(tls.error().message);
    ngtcp2_conn_set_keep_alive_timeout(qc->m_conn, to_ns(core->config.keep_alive));
    // Registering the source id lets the core route the server's replies, which carry it as
    // destination, to this connection; m_cids remembers it so terminate can unregister it.
    core->register_cid(scid.data, scid.datalen, qc);
    qc->m_cids.emplace_back(reinterpret_cast<const char*>(scid.data), scid.datalen);
    return qc;
}

Result<std::shared_ptr<QuicConnection>> QuicConnection::make_server(const std::shared_ptr<EndpointCore>& core,
                                                                    asio::ip::udp::endpoint remote,
                                                                    const ngtcp2_pkt_hd& header,
                                                                    const ngtcp2_cid* original_dcid,
                                                                    bool via_relay) {
    std::shared_ptr<QuicConnection> qc(new QuicConnection(core, Role::Server, remote, via_relay));
    qc->m_alpns = core->accepted_alpns;

    ngtcp2_cid scid{};
    scid.datalen = kCidLength;
    random_bytes(scid.data, kCidLength);
    ngtcp2_settings settings;
    ngtcp2_transport_params params;
    fill_settings(settings, core->config, remote, via_relay);
    fill_params(params, core->config);
    // With a Retry the token comes from it, and the transport parameters must name both the first
    // id the client dialled and the Retry's id so the client can check the Retry was genuine.
    if (original_dcid) {
        // The client echoed our Retry: it dialled `original_dcid` first and
        // uses the Retry's connection id now.
        params.original_dcid = *original_dcid;
        params.retry_scid = header.dcid;
        params.retry_scid_present = 1;
        settings.token = header.token;
    } else {
        params.original_dcid = header.dcid;
    }
    // The reset token is random per connection and goes out in the transport parameters.
    params.stateless_reset_token_present = 1;
    random_bytes(params.stateless_reset_token, sizeof params.stateless_reset_token);
    ngtcp2_callbacks callbacks = make_callbacks(Role::Server);
    ngtcp2_path path = make_path(qc->m_local, qc->m_remote);
    int rv = ngtcp2_conn_server_new(&qc->m_conn, &header.scid, &scid, &path, header.version, &callbacks,
                                    &settings, &params, nullptr, qc.get());
    if (rv != 0) return fail(std::string("quic server: ") + ngtcp2_strerror(rv));
    if (auto tls = qc->setup_tls(qc->m_alpns); !tls) return fail(tls.error().message);
    ngtcp2_conn_set_keep_alive_timeout(qc->m_conn, to_ns(core->config.keep_alive));
    core->register_cid(scid.data, scid.datalen, qc);
    // The client's first destination id is registered too, since its packets carry it until it
    // learns our own id.
    core->register_cid(header.dcid.data, header.dcid.datalen, qc);
    qc->m_cids.emplace_back(reinterpret_cast<const char*>(scid.data), scid.datalen);
    qc->m_cids.emplace_back(reinterpret_cast<const char*>(header.dcid.data), header.dcid.datalen);
    qc->m_source = source_key(remote, via_relay);
    // Only servers are counted per source: connection_started here pairs with connection_ended in
    // terminate, and the handshake slot is freed by release_handshake.
    core->connection_started(qc->m_source);
    qc->m_holds_handshake = true;
    qc->m_counted = true;
    return qc;
}

// Takes a new session from the core's TLS context for this role and ALPN list; fails if the
// endpoint is already gone.
Status QuicConnection::setup_tls(const std::vector<std::string>& alpns) {
    auto core = m_core.lock();
    if (!core) return fail("endpoint closed");
    auto session = core->tls.new_session(m_role == Role::Server, alpns);
    if (!session) return fail(session.error().message);
    m_session = *session;
    m_conn_ref.get_conn = cb_get_conn;
    m_conn_ref.user_data = this;
    gnutls_session_set_ptr(m_session, &m_conn_ref);
    ngtcp2_conn_set_tls_native_handle(m_conn, m_session);
    return {};
}

// Checks the key the peer proved during the handshake. A client rejects any key but the dialled
// one; a server also asks the endpoint's accept filter and remembers a refusal so on_packet can
// report it. A core already gone counts as a refusal.
bool QuicConnection::accept_peer_key(const NodeId& key) {
    if (m_expected && !(*m_expected == key)) return false;
    if (m_role == Role::Server) {
        auto core = m_core.lock();
        if (!core || (core->accept_filter && !core->accept_filter(key))) {
            m_refused_by_filter = true;
            return false;
        }
    }
    // m_peer_known is what after_io requires before it treats the connection as established.
    m_peer = key;
    m_peer_known = true;
    return true;
}

// Only a flag: after_io decides what completion means for each role.
int QuicConnection::handle_handshake_completed() {
    m_handshake_done = true;
    return 0;
}

int QuicConnection::handle_handshake_confirmed() {
    m_handshake_confirmed = true;
    return 0;
}

// ngtcp2 asks for a fresh id of `length` bytes plus a reset token; both are random. Failing when
// the core is gone makes ngtcp2 treat the callback as fatal.
int QuicConnection::handle_new_cid(ngtcp2_cid* cid, std::uint8_t* token, std::size_t length) {
    auto core = m_core.lock();
    if (!core) return NGTCP2_ERR_CALLBACK_FAILURE;
    cid->datalen = length;
    random_bytes(cid->data, length);
    random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    core->register_cid(cid->data, length, shared_from_this());
    m_cids.emplace_back(reinterpret_cast<const char*>(cid->data), length);
    return 0;
}

// Unregisters from the core and drops every matching entry from m_cids, so terminate does not
// unregister it twice.
int QuicConnection::handle_remove_cid(const ngtcp2_cid* cid) {
    std::string key(reinterpret_cast<const char*>(cid->data), cid->datalen);
    if (auto core = m_core.lock()) core->unregister_cid(cid->data, cid->datalen);
    m_cids.erase(std::remove(m_cids.begin(), m_cids.end(), key), m_cids.end());
    return 0;
}

// Queued for accept_uni or after_io; refuse_surplus_streams trims the queue once it holds more
// than four.
int QuicConnection::handle_stream_open(std::int64_t id) {
    StreamState& stream = m_streams[id];
    stream.id = id;
    m_incoming.push_back(id);
    return 0;
}

// Bytes reach rx or gather without being credited; the peer gets more flow-control credit only as
// reads take them, so rx stays within the windows granted.
int QuicConnection::handle_stream_data(std::int64_t id, const std::uint8_t* data, std::size_t size,
                                       bool fin) {
    StreamState& stream = m_streams[id];
    stream.id = id;
    // Once abandoned, arriving data is dropped and never credited.
    if (stream.orphaned) return 0;
    if (stream.reader && stream.want > 0 && stream.available() == 0 &&
        stream.gather.size() < stream.gather_end) {
        // An exact read is waiting and nothing is queued before this data.
        const std::size_t n = std::min(size, stream.gather_end - stream.gather.size());
        // The fast path copies straight into the waiting read's buffer, skipping rx; uncredited is
        // credited in service_reads.
        grow(stream.gather, n, stream.gather_end);
        stream.gather.insert(stream.gather.end(), data, data + n);
        stream.uncredited += n;
        data += n;
        size -= n;
    }
    if (size > 0) {
        // Bytes already read make room at the front once they are the
        // larger part, so the buffer does not creep along forever.
        if (stream.rx_head > 0 && stream.rx_head >= stream.available()) {
            // Example: rx of 100 bytes with rx_head 60 leaves 40 unread; 60 >= 40, so the first 60
            // are erased before appending.
            stream.rx.erase(stream.rx.begin(),
                            stream.rx.begin() + static_cast<std::ptrdiff_t>(stream.rx_head));
            stream.rx_head = 0;
        }
        stream.rx.insert(stream.rx.end(), data, data + size);
    }
    stream.fin_received = stream.fin_received || fin;
    return 0;
}

// Runs for every close or reset of a stream. A stream that ended with FIN keeps broken empty, so
// its reader may still drain rx.
int QuicConnection::handle_stream_close(std::int64_t id, bool app_error) {
    auto it = m_streams.find(id);
    if (it == m_streams.end()) return 0;
    StreamState& stream = it->second;
    if (!stream.fin_received && !stream.broken)
        stream.broken = app_error ? "stream reset by peer" : "stream closed";
    std::string reason = stream.broken.value_or("stream closed");
    // Writers still waiting learn the stream is gone; with FIN received the reason is "stream
    // closed".
    for (auto& waiter : stream.write_waiters)
        post([waiter = std::move(waiter), reason] { waiter(fail(reason)); });
    stream.write_waiters.clear();
    stream.chunks.clear();
    stream.next_chunk = 0;
    // Setting sent_offset to write_offset with fin_sent makes next_sendable pass this stream from
    // now on.
    stream.sent_offset = stream.write_offset;
    stream.fin_sent = true;
    stream.quic_closed = true;
    // forget_closed_streams decides later whether the state can go.
    m_newly_closed.push_back(id);
    return 0;
}

// Pops every chunk lying wholly below the acknowledged end while keeping next_chunk an index into
// the shrinking deque.
int QuicConnection::handle_acked(std::int64_t id, std::uint64_t end) {
    auto it = m_streams.find(id);
    if (it == m_streams.end()) return 0;
    StreamState& stream = it->second;
    stream.acked_offset = std::max(stream.acked_offset, end);
    while (!stream.chunks.empty() &&
           stream.chunks_base + stream.chunks.front().size() <= stream.acked_offset) {
        stream.chunks_base += stream.chunks.front().size();
        stream.chunks.pop_front();
        // Example: chunks of 10 and 20 bytes, base 0, next_chunk 1 with base 10; an ack up to 10
        // pops the first, base becomes 10, next_chunk 0, and its base 10 still matches. Had
        // next_chunk been 0, its base moves to the new front.
        if (stream.next_chunk > 0)
            --stream.next_chunk;
        else
            stream.next_chunk_base = stream.chunks_base;
    }
    release_writers(stream);
    return 0;
}

void QuicConnection::release_writers(StreamState& stream) {
    // Writers are released in order while the unacknowledged bytes are at most 4 MiB. Example:
    // writing 5 MiB into an idle stream waits until at least 1 MiB is acknowledged.
    while (!stream.write_waiters.empty() && stream.write_offset - stream.acked_offset <= kSendHighWater) {
        post([waiter = std::move(stream.write_waiters.front())] { waiter({}); });
        stream.write_waiters.pop_front();
    }
}

void QuicConnection::on_packet(const std::uint8_t* data, std::size_t size) {
    if (m_closed) return;
    // The path is built afresh because ngtcp2 only reads it during the call.
    ngtcp2_path path = make_path(m_local, m_remote);
    ngtcp2_pkt_info info{};
    int rv = ngtcp2_conn_read_pkt(m_conn, &path, &info, data, size, now_ns());
    if (rv != 0) {
        if (rv == NGTCP2_ERR_DRAINING) {
            // A server that refuses us during the handshake (its accept
            // filter) answers with a TLS alert: say so, because to the
            // caller a refusal is not the same as a peer that went away.
            ngtcp2_connection_close_error theirs;
            ngtcp2_conn_get_connection_close_error(m_conn, &theirs);
            // QUIC carries a TLS alert as error code 0x100 plus the alert number, so masking the
            // low byte recognises any alert. After establishment a close is never called a
            // refusal.
            bool refused = !m_established &&
                           theirs.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT &&
                           (theirs.error_code & ~std::uint64_t{0xff}) == NGTCP2_CRYPTO_ERROR;
            terminate(refused ? "peer refused the connection" : "connection closed by peer", false);
        } else if (rv == NGTCP2_ERR_CRYPTO) {
            ngtcp2_connection_close_error ccerr;
            // ngtcp2 reports the TLS failure but the close frame is sent here with the alert;
            // terminate is then told not to send another.
            ngtcp2_connection_close_error_set_transport_error_tls_alert(
                &ccerr, ngtcp2_conn_get_tls_alert(m_conn), nullptr, 0);
            send_close(ccerr);
            terminate(m_refused_by_filter           ? "peer is not allowed to connect"
                      : m_expected && !m_peer_known ? "peer key does not match the dialled node id"
                                                    : "TLS handshake failed",
                      false);
        } else {
            close_on_error(rv);
        }
    }
}

// Turns what the ngtcp2 callbacks recorded into events in a fixed order: establishment first, then
// accepted streams, then reads, then outgoing packets.
void QuicConnection::after_io() {
    if (m_closed) return;
    // A dialler's handshake completes before the server has checked its
    // key; only the server's confirmation says it was let in.
    if (m_handshake_done && (m_role == Role::Server || m_handshake_confirmed) && !m_established) {
        // The negotiated ALPN must be one this side offered, and the peer must have passed
        // accept_peer_key; either failure closes the connection with a notice to the peer.
        m_alpn = selected_alpn(m_session);
        bool alpn_ok = std::find(m_alpns.begin(), m_alpns.end(), m_alpn) != m_alpns.end();
        if (!alpn_ok)
            m_fatal = "no common protocol";
        else if (!m_peer_known)
            m_fatal = "peer proved no key";
        else {
            m_established = true;
            release_handshake();
            // std::exchange empties on_established, so it fires once and terminate will not fire
            // it again.
            if (on_established) post([fn = std::exchange(on_established, nullptr)] { fn({}); });
        }
    }
    if (m_fatal) {
        terminate(*m_fatal, true);
        return;
    }
    // Refusal pops the newest waiting streams first, before the rest are handed to acceptors.
    refuse_surplus_streams();
    while (!m_incoming.empty() && !m_acceptors.empty()) {
        // Waiting acceptors and waiting streams are paired oldest first; each handle keeps the
        // connection alive.
        post([fn = std::move(m_acceptors.front()), self = shared_from_this(), id = m_incoming.front()] {
            fn(RecvStream(self, id));
        });
        m_incoming.pop_front();
        m_acceptors.pop_front();
    }
    service_reads();
    flush();
}

// The close frame goes straight to the core, outside flush's batching. A 1500-byte buffer holds it
// whatever the path's datagram size.
void QuicConnection::send_close(const ngtcp2_connection_close_error& error) {
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info info{};
    std::array<std::uint8_t, 1500> buf{};
    ngtcp2_ssize n =
        ngtcp2_conn_write_connection_close(m_conn, &ps.path, &info, buf.data(), buf.size(), &error, now_ns());
    if (n > 0)
        if (auto core = m_core.lock())
            core->send_packet(m_remote, buf.data(), static_cast<std::size_t>(n), m_via_relay);
}

// Only servers hold a handshake slot; the flag makes this idempotent, so establishment and
// termination release it once between them.
void QuicConnection::release_handshake() {
    if (!m_holds_handshake) return;
    m_holds_handshake = false;
    if (auto core = m_core.lock()) core->handshake_ended(m_source);
}

void QuicConnection::close_on_error(int liberr) {
    if (m_closed) return;
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, liberr, nullptr, 0);
    send_close(ccerr);
    std::string reason;
    // Idle and handshake timeouts get plain reasons; other ngtcp2 errors keep the library's text.
    if (liberr == NGTCP2_ERR_IDLE_CLOSE)
        reason = "idle timeout";
    else if (liberr == NGTCP2_ERR_HANDSHAKE_TIMEOUT)
        reason = "handshake timed out";
    else
        reason = std::string("quic: ") + ngtcp2_strerror(liberr);
    terminate(reason, false);
}

// Idempotent through m_closed. A close frame goes out only when asked and ngtcp2 is not already
// closing or draining.
void QuicConnection::terminate(const std::string& reason, bool notify_peer) {
    if (m_closed) return;
    if (notify_peer && m_conn && !ngtcp2_conn_is_in_closing_period(m_conn) &&
        !ngtcp2_conn_is_in_draining_period(m_conn)) {
        ngtcp2_connection_close_error ccerr;
        ngtcp2_connection_close_error_set_application_error(&ccerr, 0, nullptr, 0);
        send_close(ccerr);
    }
    m_closed = true;
    m_timer.cancel();
    release_handshake();
    if (auto core = m_core.lock()) {
        // Unregistering every id makes the core stop routing datagrams here; for clients m_counted
        // is false, so only servers report connection_ended.
        for (const auto& cid : m_cids)
            core->unregister_cid(reinterpret_cast<const std::uint8_t*>(cid.data()), cid.size());
        if (m_counted) core->connection_ended(m_source);
    }
    m_counted = false;
    m_cids.clear();

    Error error{reason};
    // Every pending callback of every kind gets the same reason, posted, and all stream state is
    // dropped.
    if (on_established)
        post([fn = std::exchange(on_established, nullptr), error] { fn(Unexpected<Error>(error)); });
    for (auto& [id, stream] : m_streams) {
        if (stream.reader)
            post([fn = std::exchange(stream.reader, nullptr), error] { fn(Unexpected<Error>(error)); });
        for (auto& waiter : stream.write_waiters)
            post([fn = std::move(waiter), error] { fn(Unexpected<Error>(error)); });
        stream.write_waiters.clear();
    }
    m_streams.clear();
    for (auto& acceptor : m_acceptors)
        post([fn = std::move(acceptor), error] { fn(Unexpected<Error>(error)); });
    m_acceptors.clear();
    for (auto& watcher : m_close_watchers) post([fn = std::move(watcher), error] { fn(error); });
    m_close_watchers.clear();
}

// Finds a stream with bytes or a FIN that ngtcp2 has not yet taken, skipping those marked blocked
// during the current flush.
StreamState* QuicConnection::next_sendable() {
    for (auto& [id, stream] : m_streams) {
        if (stream.blocked) continue;
        if (stream.sent_offset < stream.write_offset || (stream.fin_queued && !stream.fin_sent))
            return &stream;
    }
    return nullptr;
}

// Fills packets until ngtcp2 has nothing more, the send quantum or kMaxPacketsPerFlush is reached,
// or an error occurs, then re-arms the timer.
void QuicConnection::flush() {
    if (m_closed) return;
    auto core = m_core.lock();
    if (!core) return;
    const std::size_t max_size = ngtcp2_conn_get_max_tx_udp_payload_size(m_conn);
    // Packets of one size are gathered and go out in one system call where
    // the kernel segments them; with loopback-sized datagrams a batch is one
    // packet.
    const std::size_t batch_packets =
        core->segmentation_offload ? std::clamp<std::size_t>(kMaxBatchBytes / max_size, 1, kMaxSegments) : 1;
    std::vector<std::uint8_t>& buf = m_tx_buffer;
    if (buf.size() < batch_packets * max_size) buf.resize(batch_packets * max_size);
    std::size_t batch_bytes = 0;
    std::size_t segment = 0;
    auto send_batch = [&] {
        if (batch_bytes > 0) core->send_segments(m_remote, buf.data(), batch_bytes, segment, m_via_relay);
        batch_bytes = 0;
    };
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info info{};
    const ngtcp2_tstamp ts = now_ns();
    // The send quantum is in bytes; dividing by the datagram size gives packets, at least one.
    const std::size_t quantum = std::max<std::size_t>(1, ngtcp2_conn_get_send_quantum(m_conn) / max_size);
    const std::size_t limit = std::min(kMaxPacketsPerFlush, quantum);
    // Blocks from the previous flush are cleared, since credit may have arrived since.
    for (auto& [id, stream] : m_streams) stream.blocked = false;

    std::size_t packets = 0;
    while (packets < limit) {
        StreamState* stream = next_sendable();
        std::array<ngtcp2_vec, kMaxVecsPerPacket> vecs{};
        std::size_t nvec = 0;
        std::uint64_t pending = 0;
        std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
        std::int64_t sid = -1;
        if (stream) {
            sid = stream->id;
            // Skip what is already sent without walking the whole backlog.
            while (stream->next_chunk < stream->chunks.size() &&
                   stream->next_chunk_base + stream->chunks[stream->next_chunk].size() <=
                       stream->sent_offset) {
                stream->next_chunk_base += stream->chunks[stream->next_chunk].size();
                ++stream->next_chunk;
            }
            std::uint64_t offset = stream->next_chunk_base;
            // Up to four pieces are offered, the first trimmed past what was sent; the FIN flag
            // goes only when these pieces reach write_offset, so a backlog longer than four chunks
            // defers it.
            for (std::size_t i = stream->next_chunk; i < stream->chunks.size() && nvec < vecs.size(); ++i) {
                auto& chunk = stream->chunks[i];
                std::uint64_t end = offset + chunk.size();
                if (end > stream->sent_offset && nvec < vecs.size()) {
                    std::uint64_t skip = stream->sent_offset > offset ? stream->sent_offset - offset : 0;
                    vecs[nvec].base = chunk.data() + skip;
                    vecs[nvec].len = chunk.size() - skip;
                    pending += vecs[nvec].len;
                    ++nvec;
                }
                offset = end;
            }
            if (stream->fin_queued && stream->sent_offset + pending == stream->write_offset)
                flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
        }
        ngtcp2_ssize written = -1;
        // With sid -1 and no pieces ngtcp2 writes only acknowledgements and control frames. The
        // packet is built at the end of the current batch.
        ngtcp2_ssize n = ngtcp2_conn_writev_stream(m_conn, &ps.path, &info, buf.data() + batch_bytes,
                                                   max_size, &written, flags, sid, vecs.data(), nvec, ts);
        // written counts the stream bytes ngtcp2 took, which may be fewer than offered; the FIN
        // counts as sent only if all were.
        if (stream && written >= 0) {
            stream->sent_offset += static_cast<std::uint64_t>(written);
            if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && static_cast<std::uint64_t>(written) == pending)
                stream->fin_sent = true;
        }
        if (n < 0) {
            // WRITE_MORE means the packet has room left: the loop continues into the same packet,
            // possibly with another stream, without counting it.
            if (n == NGTCP2_ERR_WRITE_MORE) continue;
            // A stream ngtcp2 cannot write now is skipped for the rest of this flush rather than
            // failing the connection.
            if (stream && (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
                           n == NGTCP2_ERR_STREAM_NOT_FOUND)) {
                stream->blocked = true;
                continue;
            }
            send_batch();
            close_on_error(static_cast<int>(n));
            return;
        }
        // Zero means nothing more can go out now, for lack of data or congestion window.
        if (n == 0) break;
        const auto size = static_cast<std::size_t>(n);
        if (batch_bytes > 0 && size != segment) {
            // A packet of another size starts the next batch.
            const std::size_t at = batch_bytes;
            send_batch();
            // The packet just written sits at `at`; after the batch before it is sent it moves to
            // the front to start the next one.
            std::memmove(buf.data(), buf.data() + at, size);
        }
        if (batch_bytes == 0) segment = size;
        batch_bytes += size;
        // A full batch goes at once; a batch of packet count one therefore sends each packet as it
        // is written.
        if (batch_bytes == batch_packets * segment) send_batch();
        ++packets;
    }
    send_batch();
    // ngtcp2 paces later packets from this time.
    ngtcp2_conn_update_pkt_tx_time(m_conn, ts);
    if (packets == limit) {
        // More may be ready; yield so that incoming datagrams are read too.
        flush_soon();
    }
    arm_timer();
}

// Many writes or reads in one handler collapse into a single posted flush through m_flush_posted.
void QuicConnection::flush_soon() {
    if (m_flush_posted) return;
    m_flush_posted = true;
    post([self = shared_from_this()] {
        self->m_flush_posted = false;
        self->flush();
    });
}

void QuicConnection::arm_timer() {
    if (m_closed) return;
    ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(m_conn);
    // Re-arming costs a system call and a cancelled handler, and most calls
    // only push the expiry later (each acknowledgement does). A wake-up that
    // is already due no later than needed is kept: waking early just finds
    // nothing expired yet and arms again.
    if (m_armed_expiry <= expiry) return;
    // Example: armed for 100 and asked for 150, the timer stays; it fires at 100, on_timer resets
    // the mark, and the flush arms for 150. Asked for 80, the wait is replaced, and the old
    // handler sees a cancellation error and does nothing.
    m_armed_expiry = expiry;
    // ngtcp2's expiry shares now_ns's steady-clock base, so it converts straight back to a time
    // point.
    auto when = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(expiry));
    m_timer.expires_at(when);
    m_timer.async_wait(asio::bind_executor(m_strand, [self = shared_from_this()](std::error_code ec) {
        if (!ec) self->on_timer();
    }));
}

void QuicConnection::on_timer() {
    // Cleared before anything else so the flush below can arm the timer again for any expiry.
    m_armed_expiry = UINT64_MAX;
    if (m_closed) return;
    int rv = ngtcp2_conn_handle_expiry(m_conn, now_ns());
    if (rv != 0) {
        if (rv == NGTCP2_ERR_IDLE_CLOSE)
            terminate("idle timeout", false);
        else
            close_on_error(rv);
        return;
    }
    flush();
}

// Gives the peer `count` bytes of stream and connection credit back.
void QuicConnection::credit(StreamState& stream, std::size_t count) {
    // Stream and connection credit grow together, so both limits open by the same count.
    ngtcp2_conn_extend_max_stream_offset(m_conn, stream.id, count);
    ngtcp2_conn_extend_max_offset(m_conn, count);
}

// Appends `count` available bytes to `out`, taking them off the front of
// the stream, and credits them.
void QuicConnection::take_into(StreamState& stream, Bytes& out, std::size_t count) {
    // For an exact read, growth stops at gather_end; otherwise it reserves only what is appended.
    auto begin = stream.rx.begin() + static_cast<std::ptrdiff_t>(stream.rx_head);
    grow(out, count, stream.want > 0 ? stream.gather_end : out.size() + count);
    out.insert(out.end(), begin, begin + static_cast<std::ptrdiff_t>(count));
    stream.rx_head += count;
    // Emptying rx resets rx_head, so compaction in handle_stream_data is rarely needed.
    if (stream.rx_head == stream.rx.size()) {
        stream.rx.clear();
        stream.rx_head = 0;
    }
    credit(stream, count);
}

// Takes everything available off the front of the stream. When nothing of
// the buffer was taken before, the buffer itself is handed over.
Bytes QuicConnection::take_all(StreamState& stream) {
    const std::size_t count = stream.available();
    Bytes out;
    // With rx_head 0 the whole vector moves out without copying, and the credit equals its size.
    if (stream.rx_head == 0) {
        out = std::exchange(stream.rx, {});
        credit(stream, count);
        return out;
    }
    take_into(stream, out, count);
    return out;
}

// Drops all buffered data and marks the stream broken, so later writes and reads fail. If the peer
// may still send, STOP_SENDING with code 1 goes out on the next flush.
void QuicConnection::stop_reading(StreamState& stream) {
    stream.orphaned = true;
    stream.rx = {};
    stream.rx_head = 0;
    stream.gather = {};
    if (!stream.fin_received && !stream.broken) {
        ngtcp2_conn_shutdown_stream_read(m_conn, stream.id, kUnreadStreamCode);
        flush_soon();
    }
    stream.broken = "stream abandoned";
    // A stream the peer finished is done once nobody reads it: the ngtcp2
    // of Debian 12 never reports the close of a peer's unidirectional
    // stream, so its end of data is what we go by.
    if (stream.quic_closed || stream.fin_received) m_newly_closed.push_back(stream.id);
}

// A read still waiting sets orphan_after_read, and service_reads calls stop_reading once it has
// answered.
void QuicConnection::abandon(std::int64_t id) {
    auto it = m_streams.find(id);
    if (m_closed || it == m_streams.end()) return;
    // A read still waiting keeps the stream until it is answered.
    if (it->second.reader) {
        it->second.orphan_after_read = true;
        return;
    }
    stop_reading(it->second);
    forget_closed_streams();
}

// A closed stream of ours is forgotten at once (a handle that writes again
// is told the stream is closed); one the peer opened stays while a handle
// may still read what arrived, or while it waits to be accepted. Only then
// may the peer open another: its credit for streams follows what we hold.
void QuicConnection::forget_closed_streams() {
    // Counts the peer's streams let go so their slots can be given back in one call.
    std::size_t returned = 0;
    for (std::int64_t id : std::exchange(m_newly_closed, {})) {
        auto it = m_streams.find(id);
        if (it == m_streams.end()) continue;
        // A peer stream closed but not yet orphaned stays; stop_reading queues it again later
        // because quic_closed is set.
        if (ngtcp2_conn_is_local_stream(m_conn, id) != 0) {
            m_streams.erase(it);
        } else if (it->second.orphaned) {
            m_streams.erase(it);
            ++returned;
        }
    }
    if (returned > 0) {
        // Gives the peer one more stream for each one released and flushes soon to send the new
        // limit.
        ngtcp2_conn_extend_max_streams_uni(m_conn, returned);
        flush_soon();
    }
}

// Streams the peer opened and nobody accepted hold data nobody will read;
// beyond a few waiting ones, new ones are refused.
void QuicConnection::refuse_surplus_streams() {
    // Example: with six streams waiting, the two newest are stopped and four remain for
    // accept_uni.
    while (m_incoming.size() > kMaxWaitingStreams) {
        auto it = m_streams.find(m_incoming.back());
        m_incoming.pop_back();
        if (it != m_streams.end()) stop_reading(it->second);
    }
}

// For each stream, first credits bytes the fast path stored, then tries to answer its pending
// read: want 0 takes whatever is there, want > 0 waits until gather reaches gather_end.
void QuicConnection::service_reads() {
    for (auto& [id, stream] : m_streams) {
        if (stream.uncredited > 0) {
            credit(stream, stream.uncredited);
            stream.uncredited = 0;
        }
        if (!stream.reader) continue;
        bool answered = false;
        // Data is delivered before any break or end is reported, so a reader drains rx first.
        if (stream.want == 0 && stream.available() > 0) {
            post([fn = std::exchange(stream.reader, nullptr), chunk = take_all(stream)]() mutable {
                fn(std::move(chunk));
            });
            answered = true;
        } else if (stream.want > 0) {
            const std::size_t missing = stream.gather_end - stream.gather.size();
            take_into(stream, stream.gather, std::min(missing, stream.available()));
            if (stream.gather.size() == stream.gather_end) {
                post([fn = std::exchange(stream.reader, nullptr),
                      chunk = std::exchange(stream.gather, {})]() mutable { fn(std::move(chunk)); });
                answered = true;
            }
        }
        if (!answered) {
            if (stream.broken) {
                stream.gather = {};
                post([fn = std::exchange(stream.reader, nullptr), why = *stream.broken] { fn(fail(why)); });
                answered = true;
            } else if (stream.fin_received) {
                stream.gather = {};
                if (stream.want == 0)
                    post([fn = std::exchange(stream.reader, nullptr)] { fn(Bytes{}); });
                else
                    post([fn = std::exchange(stream.reader, nullptr)] { fn(fail("stream ended early")); });
                answered = true;
            }
        }
        // The deferred abandon from abandon() runs only once the read it waited for has been
        // answered.
        if (answered && stream.orphan_after_read) {
            stream.orphan_after_read = false;
            stop_reading(stream);
        }
    }
    forget_closed_streams();
}

// Opening fails when ngtcp2 refuses a new stream, for instance when the peer's stream limit is
// used up; the error text comes from ngtcp2.
void QuicConnection::open_uni(std::function<void(Result<SendStream>)> done) {
    if (m_closed) {
        post([done = std::move(done)] { done(fail("connection closed")); });
        return;
    }
    std::int64_t id = -1;
    int rv = ngtcp2_conn_open_uni_stream(m_conn, &id, nullptr);
    if (rv != 0) {
        post(
            [done = std::move(done), rv] { done(fail(std::string("open stream: ") + ngtcp2_strerror(rv))); });
        return;
    }
    m_streams[id].id = id;
    post([done = std::move(done), self = shared_from_this(), id] { done(SendStream(self, id)); });
}

// A waiting stream is handed over at once; otherwise the request waits for after_io to pair it
// with a stream.
void QuicConnection::accept_uni(std::function<void(Result<RecvStream>)> done) {
    if (m_closed) {
        post([done = std::move(done)] { done(fail("connection closed")); });
        return;
    }
    if (!m_incoming.empty()) {
        std::int64_t id = m_incoming.front();
        m_incoming.pop_front();
        post([done = std::move(done), self = shared_from_this(), id] { done(RecvStream(self, id)); });
        return;
    }
    m_acceptors.push_back(std::move(done));
}

// Allows one read per stream at a time. want 0 asks for whatever arrives next; want > 0 asks for
// exactly that many bytes after `head`. Example: a 4-byte head and want 100 yield 104 bytes, head
// first.
void QuicConnection::read(std::int64_t id, std::size_t want, Bytes head,
                          std::function<void(Result<Bytes>)> done) {
    auto it = m_streams.find(id);
    if (m_closed || it == m_streams.end()) {
        post([done = std::move(done)] { done(fail("stream closed")); });
        return;
    }
    if (it->second.reader) {
        post([done = std::move(done)] { done(fail("a read is already pending")); });
        return;
    }
    StreamState& stream = it->second;
    stream.reader = std::move(done);
    stream.want = want;
    if (want > 0) {
        // The buffer grows as data arrives: a claimed length reserves
        // nothing by itself.
        stream.gather = std::move(head);
        stream.gather_end = stream.gather.size() + want;
    }
    service_reads();
    // The flush sends the credit the read may have given back.
    flush_soon();
}

// Rejects writes after finish or once the stream broke. The done callback signals that
// unacknowledged data fell below the high-water mark, not that the bytes arrived.
void QuicConnection::write(std::int64_t id, Bytes bytes, std::function<void(Status)> done) {
    auto it = m_streams.find(id);
    if (m_closed || it == m_streams.end() || it->second.fin_queued || it->second.broken) {
        post([done = std::move(done)] { done(fail("stream closed")); });
        return;
    }
    StreamState& stream = it->second;
    if (!bytes.empty()) {
        // An empty deque means everything written so far is acknowledged, so the chunk offsets
        // restart at write_offset.
        if (stream.chunks.empty()) {
            stream.chunks_base = stream.write_offset;
            stream.next_chunk = 0;
            stream.next_chunk_base = stream.chunks_base;
        }
        const std::size_t size = bytes.size();
        Bytes* tail = stream.chunks.empty() ? nullptr : &stream.chunks.back();
        // Small writes join a tail chunk that ngtcp2 has not seen yet, so a
        // packet carries a few large pieces instead of many small ones.
        if (tail && stream.write_offset - tail->size() >= stream.sent_offset &&
            tail->size() + bytes.size() <= kCoalesceBytes)
            tail->insert(tail->end(), bytes.begin(), bytes.end());
        else
            stream.chunks.push_back(std::move(bytes));
        // write_offset grows by the write's size whether it joined the tail or became a new chunk.
        stream.write_offset += size;
    }
    // Even an empty write queues a waiter, which release_writers completes at once while below the
    // high-water mark.
    stream.write_waiters.push_back(std::move(done));
    release_writers(stream);
    flush_soon();
}

// The FIN goes out with the last data or alone once every queued byte has been handed to ngtcp2.
void QuicConnection::finish(std::int64_t id) {
    auto it = m_streams.find(id);
    if (m_closed || it == m_streams.end()) return;
    it->second.fin_queued = true;
    flush_soon();
}

// A connection already closed answers at once with a fixed reason; otherwise the watcher gets
// terminate's reason.
void QuicConnection::on_closed(std::function<void(Error)> done) {
    if (m_closed) {
        post([done = std::move(done)] { done(Error{"connection closed"}); });
        return;
    }
    m_close_watchers.push_back(std::move(done));
}

}  // namespace kivo::p2p
