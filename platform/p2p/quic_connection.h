#pragma once

// One QUIC connection driven by ngtcp2, and the endpoint core that owns the
// socket and routes datagrams to connections by connection id. Internal to
// the endpoint: everything here runs on the endpoint's strand.

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <array>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/p2p/endpoint.h"
#include "platform/p2p/nat_client.h"
#include "platform/p2p/tls_identity.h"

namespace kivo::p2p {

using Strand = asio::strand<asio::io_context::executor_type>;

// The key connections are counted under per source: the IP address, so the
// ports of one machine share its quota.
std::string source_key(const asio::ip::udp::endpoint& from, bool via_relay);

class EndpointCore : public std::enable_shared_from_this<EndpointCore> {
public:
    EndpointCore(asio::io_context& context, EndpointConfig config, SecretKey key, TlsIdentity tls);

    Strand strand;
    asio::ip::udp::socket socket;
    asio::ip::udp::endpoint local;
    EndpointConfig config;
    SecretKey key;
    TlsIdentity tls;
    EndpointAddr addr;
    std::vector<std::string> accepted_alpns;
    std::function<void(Connection)> accept_handler;
    AcceptFilter accept_filter;
    bool closed = false;
    // STUN and TURN on this socket; null without NAT settings.
    std::shared_ptr<NatClient> nat;
    // Keys the tokens of Retry packets; made at bind, never leaves the process.
    std::array<std::uint8_t, 32> token_secret{};

    // Admission of server connections, counted in total and per source IP.
    // A handshake slot is held from the first Initial to the handshake's end.
    void connection_started(const std::string& source);
    void handshake_ended(const std::string& source);
    void connection_ended(const std::string& source);

    void start_receive();
    // Sends to `to` from the socket, or through the relay when `via_relay`.
    void send_packet(const asio::ip::udp::endpoint& to, const std::uint8_t* data, std::size_t size,
                     bool via_relay = false);
    // Sends `size` bytes of packets that are all `segment` bytes long, in one
    // system call where the kernel offers segmentation offload.
    void send_segments(const asio::ip::udp::endpoint& to, const std::uint8_t* data, std::size_t size,
                       std::size_t segment, bool via_relay = false);
    // The address lists the bound addresses plus what STUN and TURN told.
    void update_addr();
    // Whether send_segments may hand several packets to the kernel at once.
    bool segmentation_offload = false;
    void register_cid(const std::uint8_t* data, std::size_t size,
                      const std::shared_ptr<QuicConnection>& conn);
    void unregister_cid(const std::uint8_t* data, std::size_t size);
    void dial(EndpointAddr peer, std::string alpn, std::function<void(Result<Connection>)> done);
    // Feeds one QUIC packet from `from` (relayed or straight); the
    // connection it reached, if any.
    std::shared_ptr<QuicConnection> on_datagram(const asio::ip::udp::endpoint& from, const std::uint8_t* data,
                                                std::size_t size, bool via_relay);
    // Marks a connection to be served once the current batch is read.
    void touch(std::shared_ptr<QuicConnection> conn);
    void close_all();
    void expect(const EndpointAddr& peer);

private:
    void on_readable(std::error_code ec);
    // One read from the socket into m_rx: its size and the size of the
    // packets it holds, or nothing when the socket has no more.
    std::optional<std::size_t> receive(std::size_t& segment);
    void send_retry(const asio::ip::udp::endpoint& to, const ngtcp2_pkt_hd& header, bool via_relay);
    void refuse(const asio::ip::udp::endpoint& to, const ngtcp2_pkt_hd& header, std::uint64_t code,
                bool via_relay);
    // Connections that received packets in the current batch.
    std::vector<std::shared_ptr<QuicConnection>> m_touched;

    bool admit(const std::string& source) const;

    struct SourceLoad {
        std::size_t connections = 0;
        std::size_t handshakes = 0;
    };
    std::unordered_map<std::string, SourceLoad> m_load;
    std::size_t m_connections = 0;
    std::size_t m_handshakes = 0;
    std::unordered_map<std::string, std::shared_ptr<QuicConnection>> m_by_cid;
    std::array<std::uint8_t, 65536> m_rx{};
    asio::ip::udp::endpoint m_rx_from;
};

struct StreamState {
    std::int64_t id = -1;
    // Sending: bytes stay in `chunks` until acknowledged.
    std::deque<Bytes> chunks;
    std::uint64_t chunks_base = 0;  // stream offset of chunks.front()[0]
    std::size_t next_chunk = 0;     // a chunk at or before the one holding sent_offset
    std::uint64_t next_chunk_base = 0;
    std::uint64_t write_offset = 0;  // end of everything written
    std::uint64_t sent_offset = 0;   // end of what ngtcp2 has taken
    std::uint64_t acked_offset = 0;
    bool fin_queued = false;
    bool fin_sent = false;
    bool blocked = false;  // flow-control blocked in the current flush
    std::deque<std::function<void(Status)>> write_waiters;
    // Receiving: what arrived and is not read yet is rx[rx_head..]. Pieces
    // join one buffer, so a peer's many small frames cost no allocation each.
    Bytes rx;
    std::size_t rx_head = 0;
    std::size_t available() const { return rx.size() - rx_head; }
    bool fin_received = false;
    // Nobody holds a handle to read it any more: its data is refused.
    bool orphaned = false;
    bool orphan_after_read = false;
    // QUIC is done with it; the entry stays only while a handle may read.
    bool quic_closed = false;
    std::optional<std::string> broken;
    std::function<void(Result<Bytes>)> reader;
    std::size_t want = 0;  // 0: any amount
    // An exact read: the buffer it completes and the size it must reach.
    // Queued pieces go in first; data arriving after that goes straight in.
    Bytes gather;
    std::size_t gather_end = 0;
    std::size_t uncredited = 0;  // gathered straight in, not yet credited
};

class QuicConnection : public std::enable_shared_from_this<QuicConnection> {
public:
    enum class Role { Client, Server };

    static Result<std::shared_ptr<QuicConnection>> make_client(const std::shared_ptr<EndpointCore>& core,
                                                               asio::ip::udp::endpoint remote,
                                                               NodeId expected, std::string alpn,
                                                               bool via_relay = false);
    static Result<std::shared_ptr<QuicConnection>> make_server(const std::shared_ptr<EndpointCore>& core,
                                                               asio::ip::udp::endpoint remote,
                                                               const ngtcp2_pkt_hd& header,
                                                               const ngtcp2_cid* original_dcid,
                                                               bool via_relay = false);
    ~QuicConnection();

    QuicConnection(const QuicConnection&) = delete;
    QuicConnection& operator=(const QuicConnection&) = delete;

    // Called once with success when the handshake completed and the peer is
    // verified, or with the failure that ended the attempt.
    std::function<void(Status)> on_established;

    // Feeds one datagram; call after_io() once a batch of them is in.
    void on_packet(const std::uint8_t* data, std::size_t size);
    // Reports a completed handshake, serves readers and sends what is due.
    void after_io();
    void flush();
    // Flushes once the handlers already queued on the strand have run, so
    // that writes issued back to back share datagrams.
    void flush_soon();
    void terminate(const std::string& reason, bool notify_peer);
    bool accept_peer_key(const NodeId& key);

    // Application operations; callbacks are always posted, never run inline.
    void open_uni(std::function<void(Result<SendStream>)> done);
    void accept_uni(std::function<void(Result<RecvStream>)> done);
    // want 0: whatever has arrived; otherwise exactly `want` more bytes
    // appended to `head`.
    void read(std::int64_t id, std::size_t want, Bytes head, std::function<void(Result<Bytes>)> done);
    void write(std::int64_t id, Bytes bytes, std::function<void(Status)> done);
    void finish(std::int64_t id);
    void on_closed(std::function<void(Error)> done);
    // The last handle to a receiving stream is gone: stop the peer sending.
    void abandon(std::int64_t id);
    // Streams still tracked: open ones, and closed ones a handle may read.
    std::size_t tracked_streams() const { return m_streams.size(); }

    Strand& strand() { return m_strand; }
    const NodeId& peer() const { return m_peer; }
    const std::string& alpn() const { return m_alpn; }
    const asio::ip::udp::endpoint& remote() const { return m_remote; }
    bool via_relay() const { return m_via_relay; }

    // ngtcp2 callback entry points.
    int handle_stream_data(std::int64_t id, const std::uint8_t* data, std::size_t size, bool fin);
    int handle_stream_open(std::int64_t id);
    int handle_stream_close(std::int64_t id, bool app_error);
    int handle_acked(std::int64_t id, std::uint64_t end);
    int handle_new_cid(ngtcp2_cid* cid, std::uint8_t* token, std::size_t length);
    int handle_remove_cid(const ngtcp2_cid* cid);
    int handle_handshake_completed();
    int handle_handshake_confirmed();

    ngtcp2_conn* raw() { return m_conn; }

private:
    QuicConnection(const std::shared_ptr<EndpointCore>& core, Role role, asio::ip::udp::endpoint remote,
                   bool via_relay);

    Status setup_tls(const std::vector<std::string>& alpns);
    void arm_timer();
    void on_timer();
    void service_reads();
    void release_writers(StreamState& stream);
    Bytes take_all(StreamState& stream);
    void release_handshake();
    void take_into(StreamState& stream, Bytes& out, std::size_t count);
    void stop_reading(StreamState& stream);
    void refuse_surplus_streams();
    void forget_closed_streams();
    void credit(StreamState& stream, std::size_t count);
    StreamState* next_sendable();
    void close_on_error(int liberr);
    void send_close(const ngtcp2_connection_close_error& error);
    template <typename F>
    void post(F&& fn);

    std::weak_ptr<EndpointCore> m_core;
    Strand m_strand;
    Role m_role;
    asio::ip::udp::endpoint m_remote;
    asio::ip::udp::endpoint m_local;
    asio::steady_timer m_timer;
    ngtcp2_conn* m_conn = nullptr;
    gnutls_session_t m_session = nullptr;
    ngtcp2_crypto_conn_ref m_conn_ref{};
    std::optional<NodeId> m_expected;
    // Server side: the source it is counted under, and whether it still
    // holds a handshake slot.
    std::string m_source;
    bool m_holds_handshake = false;
    bool m_refused_by_filter = false;
    bool m_counted = false;
    // Packets go through our relay allocation rather than straight out.
    bool m_via_relay = false;
    NodeId m_peer;
    bool m_peer_known = false;
    std::string m_alpn;
    std::vector<std::string> m_alpns;
    bool m_handshake_done = false;
    bool m_handshake_confirmed = false;
    bool m_established = false;
    bool m_closed = false;
    bool m_flush_posted = false;
    ngtcp2_tstamp m_armed_expiry = UINT64_MAX;
    std::optional<std::string> m_fatal;
    std::vector<std::string> m_cids;
    std::map<std::int64_t, StreamState> m_streams;
    // Closed by QUIC inside a callback; forgotten once no loop walks the map.
    std::vector<std::int64_t> m_newly_closed;
    std::deque<std::int64_t> m_incoming;
    std::deque<std::function<void(Result<RecvStream>)>> m_acceptors;
    std::vector<std::function<void(Error)>> m_close_watchers;
    std::vector<std::uint8_t> m_tx_buffer;
};

}  // namespace kivo::p2p
