// Who gets in: the accept filter (checked against a stranger in a separate
// process), the caps on connections per source, and streams nobody reads.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/p2p/endpoint.h"
#include "platform/p2p/harness/child_process.h"
#include "platform/p2p/oneshot.h"
#include "platform/p2p/runtime.h"

namespace kivo::p2p {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

// The only protocol the server serves and the clients dial.
constexpr const char* kHarnessAlpn = "kivo-harness/0";

EndpointConfig loopback_config() {
    EndpointConfig config;
    // Port 0 lets the system pick a free loopback port for each endpoint.
    config.bind_address = asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0);
    config.handshake_timeout = 2000ms;
    return config;
}

// Fills every seed byte with `seed`, so a given number always names the same node.
NodeId node_of_seed(int seed) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(static_cast<std::uint8_t>(seed));
    return SecretKey::from_seed(bytes).public_key();
}

template <typename T>
std::function<void(T)> into(OneshotSender<T> tx) {
    auto shared = std::make_shared<OneshotSender<T>>(std::move(tx));
    return [shared](T value) { shared->send(std::move(value)); };
}

struct Server {
    explicit Server(EndpointConfig config = loopback_config(), std::function<void(Connection)> on_accept = {})
        : endpoint(*Endpoint::bind(runtime->context(), config)) {
        endpoint->serve({kHarnessAlpn}, [this, on_accept](Connection conn) {
            ++accepted;
            if (on_accept) on_accept(conn);
        });
    }

    // The accepting side counts a connection once the dialler's last
    // handshake flight arrives, a moment after the dialler is done.
    int accepted_after(int expected) {
        // Polls for up to about one second (100 × 10 ms), then waits another 50 ms so that a
        // surplus accept would still show up in the count.
        for (int i = 0; i < 100 && accepted < expected; ++i) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(50ms);
        return accepted;
    }
    ~Server() {
        // Waits up to 2 s for the endpoint to report it is closed before stopping the runtime.
        auto [tx, rx] = make_oneshot<bool>();
        endpoint->close([done = into(std::move(tx))] { done(true); });
        rx.wait_for(2s);
        runtime->shutdown();
    }

    // Declared before `endpoint`, so it already exists when the constructor binds the endpoint on
    // its context.
    std::unique_ptr<Runtime> runtime = *Runtime::create(2);
    std::shared_ptr<Endpoint> endpoint;
    std::atomic<int> accepted = 0;
};

TEST(Admission, AStrangerIsRefusedAtAcceptAndAnExpectedPeerGetsIn) {
    Server server;
    server.endpoint->allow_only({node_of_seed(7)});
    const std::string ticket = to_json(server.endpoint->addr());

    // Seed 9 is not on the allow list.
    ChildProcess stranger({KIVO_P2P_HARNESS, "dial", ticket, "--seed", "9"});
    ASSERT_TRUE(stranger.started());
    auto refused = stranger.line(10s);
    ASSERT_TRUE(refused);
    // rfind at position 0 checks that the line starts with "error".
    EXPECT_EQ(refused->rfind("error", 0), 0u) << *refused;
    EXPECT_EQ(stranger.wait(5s), 1);
    EXPECT_EQ(server.accepted, 0);

    ChildProcess expected({KIVO_P2P_HARNESS, "dial", ticket, "--seed", "7", "--frames", "0"});
    auto admitted = expected.line(10s);
    ASSERT_TRUE(admitted);
    EXPECT_EQ(admitted->rfind("ok", 0), 0u) << *admitted;
    EXPECT_EQ(server.accepted_after(1), 1);

    // An empty list admits nobody, the expected peer of before included.
    server.endpoint->allow_only({});
    ChildProcess late({KIVO_P2P_HARNESS, "dial", ticket, "--seed", "7", "--frames", "0"});
    auto shut_out = late.line(10s);
    ASSERT_TRUE(shut_out);
    EXPECT_EQ(shut_out->rfind("error", 0), 0u) << *shut_out;
    // The refused late dial leaves the count where it was.
    EXPECT_EQ(server.accepted, 1);
}

struct Client {
    Client() : endpoint(*Endpoint::bind(runtime->context(), loopback_config())) {}
    ~Client() {
        auto [tx, rx] = make_oneshot<bool>();
        endpoint->close([done = into(std::move(tx))] { done(true); });
        rx.wait_for(2s);
        runtime->shutdown();
    }
    Result<Connection> dial(const EndpointAddr& addr) {
        auto [tx, rx] = make_oneshot<Result<Connection>>();
        endpoint->connect(addr, kHarnessAlpn, into(std::move(tx)));
        // An answer that does not come within 5 s becomes a "no answer" failure.
        return rx.wait_for(5s).value_or(fail("no answer"));
    }

    std::unique_ptr<Runtime> runtime = *Runtime::create(1);
    std::shared_ptr<Endpoint> endpoint;
};

TEST(Admission, ASourceOverItsShareIsRefusedAndOthersStillGetIn) {
    struct Case {
        std::size_t per_source;
        std::size_t total;
    };
    // One case caps connections per source at 2 and the other caps the total at 2. The three
    // clients all dial from the loopback address, so in either case the third dial must be
    // refused.
    for (auto limits : {Case{2, 100}, Case{100, 2}}) {
        EndpointConfig config = loopback_config();
        config.max_connections_per_source = limits.per_source;
        config.max_connections = limits.total;
        Server server(config);
        Client a;
        Client b;
        Client c;
        ASSERT_TRUE(a.dial(server.endpoint->addr()));
        ASSERT_TRUE(b.dial(server.endpoint->addr()));
        const auto start = std::chrono::steady_clock::now();
        auto third = c.dial(server.endpoint->addr());
        ASSERT_FALSE(third);
        // Refused outright, not left to time out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << third.error().message;
        EXPECT_EQ(server.accepted_after(2), 2);
    }
}

Result<SendStream> open(const Connection& conn) {
    auto [tx, rx] = make_oneshot<Result<SendStream>>();
    conn.open_uni(into(std::move(tx)));
    return rx.wait_for(2s).value_or(fail("no answer"));
}

Status write(const SendStream& stream, std::size_t size) {
    auto [tx, rx] = make_oneshot<Status>();
    // Writes `size` bytes, each holding 1, and waits up to 2 s for the result.
    stream.write(Bytes(size, 1), into(std::move(tx)));
    return rx.wait_for(2s).value_or(fail("no answer"));
}

TEST(Admission, StreamsNobodyReadsAreStopped) {
    Server server;
    Client client;
    auto conn = client.dial(server.endpoint->addr());
    ASSERT_TRUE(conn);

    // Six streams nobody accepts: four may wait, the newest two are stopped.
    std::vector<SendStream> unaccepted;
    for (int i = 0; i < 6; ++i) {
        auto stream = open(*conn);
        ASSERT_TRUE(stream);
        ASSERT_TRUE(write(*stream, 1000));
        unaccepted.push_back(*stream);
    }
    // Gives the server time to stop the streams it will not keep.
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(bool(write(unaccepted[static_cast<std::size_t>(i)], 1000)), i < 4) << "stream " << i;
}

TEST(Admission, AStreamWhoseReaderIsGoneIsStopped) {
    // The server accepts every stream and drops its only handle at once.
    Server server(loopback_config(), [](Connection conn) { conn.accept_uni([](Result<RecvStream>) {}); });
    Client client;
    auto conn = client.dial(server.endpoint->addr());
    ASSERT_TRUE(conn);
    auto stream = open(*conn);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(write(*stream, 1000));
    // Gives the server time to notice that the dropped stream has no reader.
    std::this_thread::sleep_for(300ms);
    // The stream has been stopped, so the second write fails.
    EXPECT_FALSE(write(*stream, 1000));
}

}  // namespace
}  // namespace kivo::p2p
