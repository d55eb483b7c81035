/*
 * Tests JSON round-tripping and strict parsing of endpoint addresses, plus the bounded channel and
 * the one-shot used by the endpoint tests. The channel tests drive senders and receivers by hand
 * and check, step by step, what is sent, dropped, received and woken. The one-shot test covers a
 * receiver that gets its answer and one whose sender was dropped unanswered.
 */
#include "platform/p2p/endpoint_addr.h"

#include <gtest/gtest.h>

#include "platform/p2p/channel.h"
#include "platform/p2p/oneshot.h"

namespace kivo::p2p {
namespace {

// Sixty-four lowercase hex digits, a well-formed node id used by every case below.
const std::string kKey = std::string(62, 'a') + "0f";

TEST(EndpointAddr, RoundTripsThroughJson) {
    // An IPv6 address and a relay url are included so that bracketing and the optional member both
    // go through the round trip.
    EndpointAddr addr{*NodeId::from_hex(kKey),
                      {*parse_socket_addr("192.0.2.7:40123"), *parse_socket_addr("[2001:db8::1]:9"),
                       *parse_socket_addr("127.0.0.1:40123")},
                      std::string("https://relay.example/")};
    auto back = parse_endpoint_addr(to_json(addr));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, addr);
}

TEST(EndpointAddr, StrictParsingRejectsEveryMalformedAddress) {
    auto many = [](int count) {
        std::string list;
        for (int i = 0; i < count; ++i)
            list += std::string(i ? "," : "") + "\"10.0.0." + std::to_string(i + 1) + ":5\"";
        return list;
    };
    const std::string key = "\"node_id\":\"" + kKey + "\"";
    struct Case {
        std::string text;
        bool ok;
    };
    // Each case pairs JSON text with whether it must parse. They cover the limits at 32 and 33
    // addresses, empty lists, short, non-hex and uppercase keys, a missing node id, bad ports and
    // hosts, wrong types, unknown members, an empty relay url, and text that is not a JSON object.
    const Case cases[] = {
        {"{" + key + ",\"direct_addresses\":[\"127.0.0.1:1\"]}", true},
        {"{" + key + ",\"direct_addresses\":[" + many(32) + "]}", true},
        {"{" + key + ",\"direct_addresses\":[],\"relay_url\":\"https://r/\"}", true},
        {"{" + key + ",\"direct_addresses\":[" + many(33) + "]}", false},
        {"{" + key + ",\"direct_addresses\":[" + many(32) + "],\"relay_url\":\"https://r/\"}", false},
        {"{" + key + ",\"direct_addresses\":[]}", false},
        {"{" + key + "}", false},
        {"{\"node_id\":\"" + kKey.substr(2) + "\",\"direct_addresses\":[\"127.0.0.1:1\"]}", false},
        {"{\"node_id\":\"" + std::string(64, 'G') + "\",\"direct_addresses\":[\"127.0.0.1:1\"]}", false},
        {"{\"node_id\":\"" + std::string(64, 'A') + "\",\"direct_addresses\":[\"127.0.0.1:1\"]}", false},
        {"{\"direct_addresses\":[\"127.0.0.1:1\"]}", false},
        {"{" + key + ",\"direct_addresses\":[\"127.0.0.1\"]}", false},
        {"{" + key + ",\"direct_addresses\":[\"127.0.0.1:0\"]}", false},
        {"{" + key + ",\"direct_addresses\":[\"127.0.0.1:65536\"]}", false},
        {"{" + key + ",\"direct_addresses\":[\"::1:5\"]}", false},
        {"{" + key + ",\"direct_addresses\":[\"host.example:5\"]}", false},
        {"{" + key + ",\"direct_addresses\":[5]}", false},
        {"{" + key + ",\"direct_addresses\":\"127.0.0.1:1\"}", false},
        {"{" + key + ",\"direct_addresses\":[\"127.0.0.1:1\"],\"extra\":1}", false},
        {"{" + key + ",\"direct_addresses\":[\"127.0.0.1:1\"],\"relay_url\":\"\"}", false},
        {"[" + key + "]", false},
        {"{" + key + ",\"direct_addresses\":[\"127.0.0.1:1\"]", false},
        {"", false},
        {"sim://local", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Only success or failure is checked, not which message a rejection carries.
        EXPECT_EQ(parse_endpoint_addr(c.text).has_value(), c.ok);
    }
}

TEST(Channel, DropsOnOverflowAndReportsClosureFromEitherEnd) {
    // Capacity 2: the third send reports Full and that item is dropped, so the receiver later sees
    // 1, 2 and 4, never 3.
    auto [tx, rx] = make_channel<int>(2);
    EXPECT_EQ(tx.try_send(1), TrySend::Sent);
    EXPECT_EQ(tx.try_send(2), TrySend::Sent);
    EXPECT_EQ(tx.try_send(3), TrySend::Full);
    EXPECT_EQ(rx.try_receive(), 1);
    EXPECT_EQ(tx.try_send(4), TrySend::Sent);
    EXPECT_EQ(rx.try_receive(), 2);
    EXPECT_EQ(rx.try_receive(), 4);
    EXPECT_EQ(rx.try_receive(), std::nullopt);

    {
        // Dropping one sender copy does not close the channel while another copy remains.
        auto copy = tx;
        tx = Sender<int>();
        EXPECT_FALSE(rx.is_closed());
        EXPECT_EQ(copy.try_send(5), TrySend::Sent);
    }
    // With every sender gone, the channel reports closed only after its last item has been
    // received.
    EXPECT_FALSE(rx.is_closed());  // one item left to drain
    EXPECT_EQ(rx.try_receive(), 5);
    EXPECT_TRUE(rx.is_closed());

    auto [tx2, rx2] = make_channel<int>(1);
    // Closing from the receiving end is seen by the sender at its next send.
    rx2.close();
    EXPECT_EQ(tx2.try_send(1), TrySend::Closed);
    EXPECT_TRUE(tx2.is_closed());
}

TEST(Channel, WakerRunsOnceForAnItemOrForClosure) {
    auto [tx, rx] = make_channel<int>(4);
    int wakes = 0;
    // The waker fires once for the first item and not again for the second. A waker set while an
    // item is waiting runs at once. After draining, dropping the last sender wakes the receiver
    // for closure.
    rx.set_waker([&] { ++wakes; });
    EXPECT_EQ(wakes, 0);
    tx.try_send(1);
    tx.try_send(2);
    EXPECT_EQ(wakes, 1);
    rx.set_waker([&] { ++wakes; });  // already ready: runs at once
    EXPECT_EQ(wakes, 2);
    rx.try_receive();
    rx.try_receive();
    rx.set_waker([&] { ++wakes; });
    tx = Sender<int>();
    EXPECT_EQ(wakes, 3);
}

TEST(Oneshot, AnswersOnceOrReportsADroppedSender) {
    auto [tx, rx] = make_oneshot<int>();
    EXPECT_EQ(rx.try_receive(), std::nullopt);
    tx.send(7);
    EXPECT_EQ(rx.wait_for(std::chrono::seconds(1)), 7);

    std::optional<int> got = 1;
    {
        auto [tx2, rx2] = make_oneshot<int>();
        { auto gone = std::move(tx2); }
        got = rx2.wait_for(std::chrono::seconds(5));
    }
    EXPECT_EQ(got, std::nullopt);
}

}  // namespace
}  // namespace kivo::p2p
