/*
 * Exercises endpoints end to end over loopback on a two-thread runtime. Pair binds a server and a
 * client, a Router hands the server's accepted connections to a handler, and the test thread
 * blocks on one-shots for each asynchronous answer. Sink reassembles length-prefixed records from
 * one stream, and Drain reads and releases every stream. The tests check records of many sizes,
 * stream cleanup, key and protocol refusal, dialling past a silent address, the handshake timeout,
 * and the addresses a wildcard bind advertises.
 */
#include "platform/p2p/endpoint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <optional>
#include <thread>

#include "platform/p2p/oneshot.h"
#include "platform/p2p/router.h"
#include "platform/p2p/runtime.h"

namespace kivo::p2p {
namespace {

using namespace std::chrono_literals;

constexpr const char* kAlpn = "kivo-test/0";

// Port 0 lets the system pick a free port, so each test's endpoints cannot collide.
EndpointConfig loopback_config(std::chrono::milliseconds handshake_timeout = 2000ms) {
    EndpointConfig config;
    config.bind_address = asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0);
    config.handshake_timeout = handshake_timeout;
    return config;
}

// Waits on a one-shot with a bound; a missing answer fails the test.
template <typename T>
T await(OneshotReceiver<T>& answer, std::chrono::milliseconds timeout = 5000ms) {
    auto value = answer.wait_for(timeout);
    // There is no value to return, so the test aborts instead of carrying on without one.
    if (!value) {
        ADD_FAILURE() << "no answer in time";
        std::abort();
    }
    return std::move(*value);
}

Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes out(size);
    // Byte i is seed + 7i + i/2048, truncated to 8 bits. The 7i term repeats every 256 bytes, and
    // the i>>11 term shifts it every 2048: i = 0 gives seed and i = 2048 gives seed + 1. A block
    // delivered out of place therefore shows up as a mismatch.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 11));
    return out;
}

class Sink : public ProtocolHandler, public std::enable_shared_from_this<Sink> {
public:
    explicit Sink(std::size_t expected) : m_expected(expected) {}
    std::string_view name() const override { return "Sink"; }

    // Takes only the first unidirectional stream the dialler opens. The lambda holds the Sink and
    // the connection so both outlive the wait.
    void accept(Connection connection) override {
        m_peer = connection.remote_node_id();
        connection.accept_uni([self = shared_from_this(), connection](Result<RecvStream> stream) {
            if (!stream) return self->finish(stream.error().message);
            self->read_next(*stream);
        });
    }

    // Each record is a 4-byte big-endian length and that many bytes; the
    // body is read onto the length, so a record is kept whole.
    void read_next(RecvStream stream) {
        // Stops once the expected count is reached, without waiting for the peer's finish, and
        // reports success with an empty message.
        if (m_records.size() == m_expected) return finish("");
        stream.read_exact(4, [self = shared_from_this(), stream](Result<Bytes> head) {
            if (!head) return self->finish(head.error().message);
            // Decodes the big-endian length; header bytes 00 01 00 00 give 65536.
            std::uint32_t size = (*head)[0] << 24 | (*head)[1] << 16 | (*head)[2] << 8 | (*head)[3];
            // The header is passed as the head, so each stored record is header plus body, the
            // same bytes the writer sent.
            stream.read_exact_onto(std::move(*head), size, [self, stream](Result<Bytes> record) {
                if (!record) return self->finish(record.error().message);
                self->m_records.push_back(std::move(*record));
                self->read_next(stream);
            });
        });
    }

    void finish(std::string error) {
        // The sender is taken out on first use, so only the first outcome, success or the first
        // error, is reported.
        if (m_done) std::exchange(m_done, std::nullopt)->send(std::move(error));
    }

    std::optional<OneshotSender<std::string>> m_done;
    std::size_t m_expected;
    std::vector<Bytes> m_records;
    NodeId m_peer;
};

struct Pair {
    explicit Pair(std::chrono::milliseconds handshake_timeout = 2000ms)
        : server(*Endpoint::bind(runtime->context(), loopback_config(handshake_timeout))),
          client(*Endpoint::bind(runtime->context(), loopback_config(handshake_timeout))) {}

    // Declared before server and client, so the runtime exists when their initialisers call
    // runtime->context().
    std::unique_ptr<Runtime> runtime = *Runtime::create(2);
    std::shared_ptr<Endpoint> server;
    std::shared_ptr<Endpoint> client;

    ~Pair() {
        // Closes both endpoints and waits up to two seconds for each to confirm before the runtime
        // shuts down, so their close callbacks still have threads to run on.
        auto [done_a, wait_a] = make_oneshot<bool>();
        auto [done_b, wait_b] = make_oneshot<bool>();
        server->close([d = std::make_shared<OneshotSender<bool>>(std::move(done_a))] { d->send(true); });
        client->close([d = std::make_shared<OneshotSender<bool>>(std::move(done_b))] { d->send(true); });
        wait_a.wait_for(2s);
        wait_b.wait_for(2s);
        runtime->shutdown();
    }

    // Turns the asynchronous connect into a blocking call for the test thread; a missing answer
    // aborts through await.
    Result<Connection> dial(EndpointAddr addr, std::string alpn = kAlpn) {
        auto [tx, rx] = make_oneshot<Result<Connection>>();
        client->connect(std::move(addr), std::move(alpn),
                        [tx = std::make_shared<OneshotSender<Result<Connection>>>(std::move(tx))](
                            Result<Connection> c) { tx->send(std::move(c)); });
        return await(rx);
    }
};

TEST(Endpoint, CarriesRecordsOfEverySizeAndNamesTheDialler) {
    // Sizes run from empty to a little over two megabytes, and a small record follows the large
    // ones on the same stream.
    const std::vector<std::size_t> sizes = {0, 1, 1199, 1200, 65536, 1 << 20, 2097152, 2097431, 3};
    Pair pair;
    auto sink = std::make_shared<Sink>(sizes.size());
    auto [done, finished] = make_oneshot<std::string>();
    sink->m_done.emplace(std::move(done));
    Router router(pair.server);
    router.accept(kAlpn, sink).spawn();

    auto conn = pair.dial(pair.server->addr());
    ASSERT_TRUE(conn) << conn.error().message;
    // The dialler sees the node id that the server's key proves.
    EXPECT_EQ(conn->remote_node_id(), pair.server->node_id());
    EXPECT_EQ(conn->alpn(), kAlpn);

    auto [opened_tx, opened] = make_oneshot<Result<SendStream>>();
    conn->open_uni([tx = std::make_shared<OneshotSender<Result<SendStream>>>(std::move(opened_tx))](
                       Result<SendStream> s) { tx->send(std::move(s)); });
    auto stream = await(opened);
    ASSERT_TRUE(stream);
    std::vector<Bytes> records;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // Each record is a 4-byte big-endian size followed by the body, which is what
        // Sink::read_next parses; a copy is kept for comparison.
        Bytes record = {std::uint8_t(sizes[i] >> 24), std::uint8_t(sizes[i] >> 16),
                        std::uint8_t(sizes[i] >> 8), std::uint8_t(sizes[i])};
        Bytes body = pattern(sizes[i], std::uint8_t(i));
        record.insert(record.end(), body.begin(), body.end());
        records.push_back(record);
        // Write completions are ignored. Every record is queued before finish, which ends the
        // stream after all of them.
        stream->write(std::move(record), [](Status) {});
    }
    stream->finish();

    // The longer bound allows several megabytes to cross the loopback connection.
    EXPECT_EQ(await(finished, 20000ms), "");
    ASSERT_EQ(sink->m_records.size(), sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i)
        EXPECT_EQ(sink->m_records[i], records[i]) << "record " << i;
    // The accepting side learns the dialler's node id.
    EXPECT_EQ(sink->m_peer, pair.client->node_id());
}

// Reads every stream the peer opens to its end and lets go of it.
class Drain : public ProtocolHandler, public std::enable_shared_from_this<Drain> {
public:
    std::string_view name() const override { return "Drain"; }
    void accept(Connection connection) override {
        // Only the first accepted connection is handed to the test.
        if (m_accepted) std::exchange(m_accepted, std::nullopt)->send(connection);
        accept_next(connection);
    }
    void accept_next(Connection connection) {
        connection.accept_uni([self = shared_from_this(), connection](Result<RecvStream> stream) {
            if (!stream) return;
            self->read_to_end(*stream);
            // Re-arms the accept after each stream, so every stream the peer opens is taken.
            self->accept_next(connection);
        });
    }
    void read_to_end(RecvStream stream) {
        stream.read([self = shared_from_this(), stream](Result<Bytes> bytes) {
            // Reads until the empty result that marks the peer's finish, or until an error. After
            // that the handle is no longer held, so the stream can be forgotten.
            if (bytes && !bytes->empty()) self->read_to_end(stream);
        });
    }
    std::optional<OneshotSender<Connection>> m_accepted;
};

std::size_t tracked_streams(const Connection& connection) {
    auto [tx, rx] = make_oneshot<std::size_t>();
    connection.tracked_streams(
        [tx = std::make_shared<OneshotSender<std::size_t>>(std::move(tx))](std::size_t n) { tx->send(n); });
    return await(rx);
}

TEST(Endpoint, ForgetsStreamsOnceBothSidesAreDoneWithThem) {
    Pair pair;
    auto drain = std::make_shared<Drain>();
    auto [accepted_tx, accepted] = make_oneshot<Connection>();
    drain->m_accepted.emplace(std::move(accepted_tx));
    Router router(pair.server);
    router.accept(kAlpn, drain).spawn();
    auto conn = pair.dial(pair.server->addr());
    ASSERT_TRUE(conn) << conn.error().message;
    Connection server_side = await(accepted);

    constexpr int streams = 200;
    // More streams than the peer allows at once: its credit for new ones
    // comes back only as old ones are forgotten on its side.
    for (int i = 0, refusals = 0; i < streams;) {
        auto [opened_tx, opened] = make_oneshot<Result<SendStream>>();
        conn->open_uni([tx = std::make_shared<OneshotSender<Result<SendStream>>>(std::move(opened_tx))](
                           Result<SendStream> s) { tx->send(std::move(s)); });
        auto stream = await(opened);
        // A refused open is retried after 5 ms, and the test fails at the 500th refusal. Only
        // successful opens advance i.
        if (!stream) {
            ASSERT_LT(++refusals, 500) << stream.error().message;
            std::this_thread::sleep_for(5ms);
            continue;
        }
        ++i;
        // Each stream carries 100 bytes and is finished at once, so both sides are done with it
        // after the data is acknowledged and read.
        stream->write(pattern(100, std::uint8_t(i)), [](Status) {});
        stream->finish();
    }
    // Acknowledgements and the reader's end arrive a little later.
    std::size_t client_left = 0;
    std::size_t server_left = 0;
    // Polls both sides for up to about two seconds (200 tries, 10 ms apart) until neither keeps
    // any stream state.
    for (int tries = 0; tries < 200; ++tries) {
        client_left = tracked_streams(*conn);
        server_left = tracked_streams(server_side);
        if (client_left == 0 && server_left == 0) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(client_left, 0u);
    EXPECT_EQ(server_left, 0u);
}

TEST(Endpoint, RefusesAServerWhoseKeyIsNotTheDialledNodeId) {
    Pair pair;
    Router router(pair.server);
    router.accept(kAlpn, std::make_shared<Sink>(1)).spawn();

    EndpointAddr wrong = pair.server->addr();
    // The node id is replaced with a freshly generated key while the addresses still reach the
    // real server, so only the key check can fail the dial.
    wrong.node_id = SecretKey::generate().public_key();
    auto conn = pair.dial(wrong);
    ASSERT_FALSE(conn);
    EXPECT_NE(conn.error().message.find("peer key does not match"), std::string::npos)
        << conn.error().message;
}

TEST(Endpoint, RefusesAProtocolTheServerDoesNotServe) {
    Pair pair;
    Router router(pair.server);
    router.accept(kAlpn, std::make_shared<Sink>(1)).spawn();
    // Same server and key, but an ALPN the server does not serve, so the dial fails.
    EXPECT_FALSE(pair.dial(pair.server->addr(), "other/1"));
}

TEST(Endpoint, DialsPastADeadAddressToALiveOne) {
    Pair pair;
    Router router(pair.server);
    router.accept(kAlpn, std::make_shared<Sink>(1)).spawn();

    // A bound socket that never answers stands in for an unreachable address.
    asio::io_context idle;
    // Its io_context is never run, and the socket is never read from.
    asio::ip::udp::socket silent(idle, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    EndpointAddr addr = pair.server->addr();
    // The silent address goes first, so the dial has to move past it, dial_stagger later, to reach
    // the server.
    addr.direct_addresses.insert(addr.direct_addresses.begin(), silent.local_endpoint());
    auto conn = pair.dial(addr);
    ASSERT_TRUE(conn) << conn.error().message;
    // The winning path is the server's real address, not the silent one.
    EXPECT_EQ(conn->remote_address(), pair.server->addr().direct_addresses[0]);
}

TEST(Endpoint, DialFailsWithinTheHandshakeTimeoutWhenNobodyAnswers) {
    Pair pair(300ms);
    asio::io_context idle;
    asio::ip::udp::socket silent(idle, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    // A random node id with only the silent address and no relay, so the dial has nothing else to
    // try.
    EndpointAddr addr{SecretKey::generate().public_key(), {silent.local_endpoint()}, std::nullopt};
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pair.dial(addr));
    // The 300 ms handshake timeout must end the dial well inside two seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(Endpoint, AdvertisesLoopbackAndTheBoundPortForAWildcardBind) {
    auto runtime = *Runtime::create(1);
    EndpointConfig config;
    // Default config: the unspecified IPv4 address and port 0.
    auto endpoint = Endpoint::bind(runtime->context(), config);
    ASSERT_TRUE(endpoint);
    const auto& addrs = (*endpoint)->addr().direct_addresses;
    ASSERT_FALSE(addrs.empty());
    // Loopback is listed last, and every advertised address carries the one bound port.
    EXPECT_EQ(addrs.back().address(), asio::ip::address_v4::loopback());
    for (const auto& a : addrs) EXPECT_EQ(a.port(), addrs.back().port());
    (*endpoint)->close();
    // The endpoint is closed and released before the runtime is shut down.
    endpoint->reset();
    runtime->shutdown();
}

}  // namespace
}  // namespace kivo::p2p
