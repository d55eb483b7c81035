#pragma once

// A peer-to-peer QUIC endpoint (RFC 9000 over UDP, TLS 1.3) whose identity is
// an Ed25519 key: each side presents a self-signed certificate made from its
// key, the dialler refuses a server whose key is not the node id it dialled,
// and the accepting side learns the dialler's node id.
//
// Threads: every callback below runs on the endpoint's strand on the run time
// that bound it. Methods may be called from any thread; they post their work.
// No method blocks. Every network wait is bounded by the handshake timeout
// or the idle timeout.

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/p2p/endpoint_addr.h"
#include "platform/p2p/nat_settings.h"
#include "platform/p2p/node_id.h"

namespace kivo::p2p {

class EndpointCore;
class QuicConnection;

// Decides whether a dialler may connect, by the node id TLS has just proved.
// Runs on the endpoint's strand before any of the dialler's data is read;
// refused diallers see their handshake fail. Must not block.
using AcceptFilter = std::function<bool(const NodeId& peer)>;

struct EndpointConfig {
    // The identity; a fresh key when empty.
    std::optional<SecretKey> secret_key;
    // Where the UDP socket binds. With the unspecified address the endpoint
    // advertises every non-loopback interface address plus loopback.
    asio::ip::udp::endpoint bind_address{asio::ip::address_v4::any(), 0};
    std::chrono::milliseconds handshake_timeout{5000};
    std::chrono::milliseconds idle_timeout{30000};
    std::chrono::milliseconds keep_alive{5000};
    // Delay between dialling one direct address and the next.
    std::chrono::milliseconds dial_stagger{50};
    std::optional<std::string> relay_url;
    // Who may connect; empty admits every node id. Owners narrow it with
    // Endpoint::set_accept_filter or Endpoint::allow_only.
    AcceptFilter accept_filter;
    // Incoming connections, in total and per source IP address. A source
    // over its share, or any source once the total is reached, is refused
    // before any state is kept for it.
    std::size_t max_connections = 256;
    std::size_t max_connections_per_source = 16;
    // Handshakes in progress, likewise.
    std::size_t max_handshakes = 64;
    std::size_t max_handshakes_per_source = 8;
    // STUN servers and a TURN relay (see nat_settings.h); only
    // Endpoint::bind_async uses them.
    NatSettings nat;
    // How long the direct addresses have alone before relayed attempts
    // start alongside them.
    std::chrono::milliseconds relay_delay{300};
    // How long a STUN or TURN request may go unanswered.
    std::chrono::milliseconds nat_timeout{3000};
};

using Bytes = std::vector<std::uint8_t>;

// The receiving half of a unidirectional stream.
class RecvStream {
public:
    RecvStream(std::shared_ptr<QuicConnection> conn, std::int64_t id);

    // Delivers whatever bytes have arrived (at least one), or an empty vector
    // once the peer finished the stream. Fails when the stream or its
    // connection breaks. One read at a time.
    void read(std::function<void(Result<Bytes>)> done) const;
    // Delivers exactly `count` bytes; ending early is an error.
    void read_exact(std::size_t count, std::function<void(Result<Bytes>)> done) const;
    // Appends exactly `count` more bytes to `head` and delivers the whole;
    // ending early is an error. Data that arrives while the read waits is
    // written straight into the buffer, so a large record is copied once.
    void read_exact_onto(Bytes head, std::size_t count, std::function<void(Result<Bytes>)> done) const;

    std::int64_t id() const { return m_id; }

private:
    // Shared by every copy of the handle: when the last copy goes, nobody can
    // read the stream any more and the peer is told to stop sending.
    struct Guard {
        Guard(std::shared_ptr<QuicConnection> c, std::int64_t i) : conn(std::move(c)), id(i) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();
        std::shared_ptr<QuicConnection> conn;
        std::int64_t id;
    };

    std::shared_ptr<QuicConnection> m_conn;
    std::int64_t m_id;
    std::shared_ptr<Guard> m_guard;
};

// The sending half of a unidirectional stream. Written bytes are kept until
// the peer acknowledges them.
class SendStream {
public:
    SendStream(std::shared_ptr<QuicConnection> conn, std::int64_t id) : m_conn(std::move(conn)), m_id(id) {}

    // Queues the bytes; `done` runs once the stream's unacknowledged backlog
    // is below its high-water mark again, which is how writers are paced.
    void write(Bytes bytes, std::function<void(Status)> done) const;
    // Ends the stream after everything written so far.
    void finish() const;

    std::int64_t id() const { return m_id; }

private:
    std::shared_ptr<QuicConnection> m_conn;
    std::int64_t m_id;
};

class Connection {
public:
    explicit Connection(std::shared_ptr<QuicConnection> conn);

    const NodeId& remote_node_id() const;
    const std::string& alpn() const;
    asio::ip::udp::endpoint remote_address() const;

    void open_uni(std::function<void(Result<SendStream>)> done) const;
    void accept_uni(std::function<void(Result<RecvStream>)> done) const;
    // Runs once when the connection has ended, for whatever reason.
    void on_closed(std::function<void(Error)> done) const;
    // Closes with no error; pending operations fail.
    void close() const;
    // How many streams the connection still keeps state for: the open ones
    // and closed ones whose data a live handle may still read.
    void tracked_streams(std::function<void(std::size_t)> done) const;

private:
    std::shared_ptr<QuicConnection> m_conn;
};

class Endpoint {
public:
    // Binds the socket; the address lists the bound interfaces only.
    static Result<std::shared_ptr<Endpoint>> bind(asio::io_context& context, EndpointConfig config);
    // Binds, then asks the STUN servers for the reflexive address and
    // allocates on the TURN relay of `config.nat` (each bounded by
    // `nat_timeout`), and hands over the endpoint whose address lists what
    // was learnt. A relay or STUN server that fails does not fail the bind:
    // `relay_status` says why there is no relay.
    static void bind_async(asio::io_context& context, EndpointConfig config,
                           std::function<void(Result<std::shared_ptr<Endpoint>>)> done);
    ~Endpoint();

    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    const NodeId& node_id() const;
    // This endpoint's own address, ready to be printed as JSON.
    const EndpointAddr& addr() const;

    // Accepts incoming connections that ask for one of `alpns` and hands
    // each to `handler` once its handshake has completed.
    void serve(std::vector<std::string> alpns, std::function<void(Connection)> handler);

    // Replaces the accept filter; connections already accepted stay.
    void set_accept_filter(AcceptFilter filter);
    // Admits exactly these node ids from now on (an empty list admits
    // nobody).
    void allow_only(std::vector<NodeId> peers);

    // Dials the peer's direct addresses one after another, `dial_stagger`
    // apart, without waiting for the earlier ones; after `relay_delay` the
    // relayed candidates join: the peer's relay addresses, and with a relay
    // of our own every address of the peer through it. The first handshake
    // to complete wins and the others are dropped; the peer's key is
    // checked on every path. With a relay of our own, the peer's addresses
    // are also permitted on it, so the peer's own dial gets through.
    void connect(EndpointAddr peer, std::string alpn, std::function<void(Result<Connection>)> done);

    // Prepares for `peer` dialling us: with a relay of our own, its
    // addresses are permitted on it (connect does this too). Both sides of
    // a pair connect or expect each other, so each side's relay lets the
    // other in.
    void expect(EndpointAddr peer);

    // Success while a relay allocation is live; otherwise why not ("relay
    // unreachable", "relay refused the credentials", "relay allocation
    // expired", ...). Answers on the strand.
    void relay_status(std::function<void(Status)> done) const;

    // Closes every connection and stops receiving; `done` runs on the strand
    // when that is finished. Idempotent.
    void close(std::function<void()> done = {});

private:
    explicit Endpoint(std::shared_ptr<EndpointCore> core) : m_core(std::move(core)) {}

    std::shared_ptr<EndpointCore> m_core;
};

}  // namespace kivo::p2p
