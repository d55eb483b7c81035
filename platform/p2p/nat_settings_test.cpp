/*
 * Checks that the settings parser accepts good texts and refuses malformed ones, that
 * shared-secret credentials take the expected form, and that an endpoint pointed at a relay
 * answering only garbage still binds and reports the relay as unreachable. The last test runs a
 * fake relay on its own thread, bound to loopback, and drives the endpoint through its
 * asynchronous API with one-shot answers.
 */
#include "platform/p2p/nat_settings.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/p2p/endpoint.h"
#include "platform/p2p/oneshot.h"
#include "platform/p2p/runtime.h"

namespace kivo::p2p {
namespace {

using namespace std::chrono_literals;

TEST(NatSettings, ParsesServersAndCredentialsAndRefusesMalformedText) {
    auto both =
        parse_nat_settings("stun:127.0.0.1, stun:[::1]:3479", "turn:127.0.0.1:5349?auth=secret bob s3");
    ASSERT_TRUE(both) << both.error().message;
    ASSERT_EQ(both->stun_servers.size(), 2u);
    EXPECT_EQ(both->stun_servers[0].port(), 3478);
    EXPECT_EQ(both->stun_servers[1].port(), 3479);
    ASSERT_TRUE(both->turn);
    EXPECT_EQ(both->turn->server.port(), 5349);
    EXPECT_TRUE(both->turn->shared_secret);
    EXPECT_TRUE(parse_nat_settings("", "")->empty());

    // These are, in order: no scheme, port zero, a TURN URL given as a STUN server, a relay
    // without a secret, a fourth word, and the wrong scheme for the relay.
    for (auto [stun, turn] : {std::pair{"stun.example", ""},
                              {"stun:127.0.0.1:0", ""},
                              {"turn:127.0.0.1", ""},
                              {"", "turn:127.0.0.1 alice"},
                              {"", "turn:127.0.0.1 a b c"},
                              {"", "stun:127.0.0.1 a b"}})
        EXPECT_FALSE(parse_nat_settings(stun, turn)) << stun << " | " << turn;
}

TEST(NatSettings, SharedSecretMakesCoturnsTimeLimitedCredentials) {
    TurnSettings relay{{}, "alice", "secret", true};
    auto made = turn_credentials(relay, 1000);
    EXPECT_EQ(made.user, "87400:alice");
    // base64(HMAC-SHA1("secret", "87400:alice"))
    EXPECT_EQ(made.password.size(), 28u);
    TurnSettings plain{{}, "alice", "pw", false};
    EXPECT_EQ(turn_credentials(plain, 1000).password, "pw");
}

// A "relay" that answers every request with garbage: too short, not STUN,
// and a well-formed response to a transaction nobody started.
TEST(NatSettings, ARelayAnsweringGarbageCannotCrashTheEndpoint) {
    asio::io_context fake_context;
    asio::ip::udp::socket fake(fake_context, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    std::atomic<bool> stop = false;
    std::thread answer([&] {
        fake.non_blocking(true);
        std::array<std::uint8_t, 2048> buf{};
        // The socket is non-blocking, so the loop polls every 5 ms and can notice stop.
        while (!stop) {
            asio::ip::udp::endpoint from;
            std::error_code ec;
            const std::size_t n = fake.receive_from(asio::buffer(buf), from, 0, ec);
            if (ec) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            std::vector<std::uint8_t> reply(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
            // For each request it sends three replies: the first 7 bytes, every byte flipped with
            // a fixed mask, and the request with its header changed and one transaction-id byte
            // altered.
            fake.send_to(asio::buffer(reply.data(), 7), from, 0, ec);
            for (auto& b : reply) b ^= 0x5a;
            fake.send_to(asio::buffer(reply), from, 0, ec);
            reply.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
            reply[0] = 0x01;  // success response class
            reply[1] = 0x03;
            reply[8] ^= 0xff;  // another transaction
            fake.send_to(asio::buffer(reply), from, 0, ec);
        }
    });

    auto runtime = *Runtime::create(1);
    EndpointConfig config;
    config.bind_address = asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0);
    // With a one-second NAT timeout the unanswered allocation gives up well inside the 10 s and 2
    // s waits below.
    config.nat_timeout = 1000ms;
    config.nat.turn = TurnSettings{fake.local_endpoint(), "alice", "pw", false};
    config.nat.stun_servers = {fake.local_endpoint()};
    auto [tx, rx] = make_oneshot<Result<std::shared_ptr<Endpoint>>>();
    Endpoint::bind_async(
        runtime->context(), config,
        [tx = std::make_shared<decltype(tx)>(std::move(tx))](auto e) { tx->send(std::move(e)); });
    auto bound = rx.wait_for(10s);
    ASSERT_TRUE(bound && *bound);
    auto [status_tx, status_rx] = make_oneshot<Status>();
    (**bound)->relay_status([tx = std::make_shared<decltype(status_tx)>(std::move(status_tx))](Status s) {
        tx->send(std::move(s));
    });
    auto status = status_rx.wait_for(2s);
    ASSERT_TRUE(status);
    ASSERT_FALSE(*status);
    // None of the three replies counts as an answer, so the allocation ends as if the relay were
    // silent, and no relay address is advertised.
    EXPECT_EQ(status->error().message, "relay unreachable: no answer");
    EXPECT_TRUE((**bound)->addr().relay_addresses.empty());
    (**bound)->close();
    stop = true;
    answer.join();
    runtime->shutdown();
}

}  // namespace
}  // namespace kivo::p2p
