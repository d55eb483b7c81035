/*
 * Pairs of transports are driven over loopback, between forked processes and across network
 * namespaces, checking that frames of every size in frame_sizes arrive intact and in order, that a
 * frame whose sender does not own its connection is dropped, that full outgoing and incoming
 * queues drop instead of blocking, and that a peer that goes away is forgotten so `connect` can
 * dial it again. Helpers build loopback options, reproducible frames and a polling collector. A
 * forked child echoes frames back under its own id, and it talks to the parent through two pipes
 * that carry length-prefixed text.
 */
#include "apps/chat/src/media/peer_media_transport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string_view>
#include <thread>

#include "apps/chat/src/media/record_reader.h"
#include "platform/p2p/oneshot.h"

namespace chat {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Port 0 on loopback gives each transport its own free port, so several can run at once. The short
// timeouts let the tests that wait for a dead or silent peer finish in seconds, and the
// killed-process test sets its deadline from idle_timeout.
PeerTransportOptions loopback() {
    PeerTransportOptions options;
    options.bind_address = asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0);
    options.handshake_timeout = 1000ms;
    options.idle_timeout = 2000ms;
    options.keep_alive = 300ms;
    return options;
}

// Aborts instead of returning null, because every caller dereferences the result. ADD_FAILURE
// records the error message first.
std::unique_ptr<PeerMediaTransport> make_transport() {
    auto transport = PeerMediaTransport::create(loopback());
    if (!transport) {
        ADD_FAILURE() << transport.error().message;
        std::abort();
    }
    return std::move(*transport);
}

// Each byte depends on both sequence and position, so frames of equal size still differ, and any
// byte that is moved or lost fails the equality check. Sequence 4, for example, gives timestamp 80
// and kind 1 (4 % 3).
MediaFrame frame(std::string sender, std::uint64_t sequence, std::size_t size) {
    std::vector<std::uint8_t> payload(size);
    for (std::size_t i = 0; i < size; ++i)
        payload[i] = static_cast<std::uint8_t>(sequence * 31 + i * 7 + (i >> 12));
    return MediaFrame{std::move(sender), std::move(payload), MediaTimestamp(sequence * 20), sequence,
                      static_cast<MediaKind>(sequence % 3)};
}

// Polls until `count` frames arrived or the time is up.
std::vector<MediaFrame> collect(MediaTransport& transport, std::size_t count,
                                std::chrono::milliseconds limit = 10s) {
    // All frames one poll returns are taken, so more than `count` can come back. On timeout the
    // short vector is returned and the caller's comparison fails.
    std::vector<MediaFrame> got;
    auto deadline = Clock::now() + limit;
    while (got.size() < count && Clock::now() < deadline) {
        for (auto& f : transport.poll()) got.push_back(std::move(f));
        std::this_thread::sleep_for(1ms);
    }
    return got;
}

// Order matters: `add_peer` names the user of the ticket given to `connect` just before it.
// ASSERT_TRUE here leaves only this helper, not the calling test.
void link(PeerMediaTransport& from, PeerMediaTransport& to, const std::string& to_user) {
    ASSERT_TRUE(from.connect(*to.ticket()));
    from.add_peer(to_user);
}

// The sizes run from an empty payload, through sizes above 64 KiB and 1 MiB, up to the largest
// payload allowed.
const std::vector<std::size_t> frame_sizes = {0, 1, 120, 1200, 65536, 1 << 20, max_payload_bytes};

// Both directions are linked, because each side delivers only from a node that it connected to
// itself and then named.
TEST(PeerMediaTransport, ExchangesFramesOfEverySizeUpToTheLimit) {
    auto a = make_transport();
    auto b = make_transport();
    EXPECT_TRUE(a->is_networked());
    link(*a, *b, "u_b");
    link(*b, *a, "u_a");

    std::vector<MediaFrame> sent;
    for (std::size_t i = 0; i < frame_sizes.size(); ++i) {
        sent.push_back(frame("u_a", i, frame_sizes[i]));
        EXPECT_TRUE(a->send(sent.back()));
    }
    EXPECT_EQ(collect(*b, sent.size()), sent);

    MediaFrame reply = frame("u_b", 9, 300);
    EXPECT_TRUE(b->send(reply));
    EXPECT_EQ(collect(*a, 1), std::vector<MediaFrame>{reply});
}

// The stranger dials b, but b never connects to the stranger's ticket or names it, so its
// connection is refused. a's node is bound to "u_a", so a's frame under another name is dropped on
// arrival. `send` still returns true, because the check happens only at the receiver.
TEST(PeerMediaTransport, DeliversOnlyFramesWhoseSenderOwnsTheConnection) {
    auto a = make_transport();
    auto b = make_transport();
    auto stranger = make_transport();
    link(*a, *b, "u_b");
    link(*b, *a, "u_a");
    link(*stranger, *b, "u_b");  // b never learns who the stranger is

    EXPECT_TRUE(a->send(frame("u_mallory", 1, 10)));
    EXPECT_TRUE(stranger->send(frame("u_a", 2, 10)));
    // The sleep lets the two rejected frames land before the good one. The later sleep and poll
    // catch any frame that arrives late, so the check is that exactly one frame got through.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(a->send(frame("u_a", 3, 10)));
    auto got = collect(*b, 1);
    std::this_thread::sleep_for(100ms);
    for (auto& f : b->poll()) got.push_back(f);
    EXPECT_EQ(got, std::vector<MediaFrame>{frame("u_a", 3, 10)});
}

// A transport's own ticket, text that is not a ticket, and a malformed node id are each refused
// without adding a queue. Dialling the same ticket twice succeeds, but queues are keyed by ticket
// text, so only one exists.
TEST(PeerMediaTransport, ConnectRefusesItsOwnTicketAndDialsEachPeerOnce) {
    auto a = make_transport();
    auto b = make_transport();
    EXPECT_FALSE(a->connect(*a->ticket()));
    EXPECT_FALSE(a->connect("sim://local"));
    EXPECT_FALSE(a->connect("{\"node_id\":\"00\"}"));
    EXPECT_EQ(a->connected_peers(), 0u);
    EXPECT_TRUE(a->connect(*b->ticket()));
    EXPECT_TRUE(a->connect(*b->ticket()));
    EXPECT_EQ(a->connected_peers(), 1u);
}

TEST(PeerMediaTransport, FullPeerQueueDropsWithoutBlocking) {
    auto a = make_transport();
    // A socket that never answers: the dial hangs until its timeout.
    asio::io_context idle;
    // A bound socket that nobody reads never answers the handshake. The public key of a freshly
    // generated secret key names a node that no one runs.
    asio::ip::udp::socket silent(idle, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    kivo::p2p::EndpointAddr nowhere{
        kivo::p2p::SecretKey::generate().public_key(), {silent.local_endpoint()}, {}};
    ASSERT_TRUE(a->connect(kivo::p2p::to_json(nowhere)));

    auto start = Clock::now();
    // While the dial hangs, nothing drains the peer queue: exactly media_queue_capacity sends
    // succeed, the next one returns false, and all of them return in well under 500ms.
    for (std::uint64_t i = 0; i < media_queue_capacity; ++i) ASSERT_TRUE(a->send(frame("u_a", i, 1000)));
    EXPECT_FALSE(a->send(frame("u_a", 999, 1000)));
    EXPECT_LT(Clock::now() - start, 500ms);

    // Once the dial gives up the queue closes and the peer is forgotten.
    auto deadline = Clock::now() + 5s;
    while (a->connected_peers() > 0 && Clock::now() < deadline) {
        a->send(frame("u_a", 1000, 1));
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(a->connected_peers(), 0u);
    // The ticket text is free again, so `connect` dials a new connection and the count goes back
    // to one.
    EXPECT_TRUE(a->connect(kivo::p2p::to_json(nowhere)));
    EXPECT_EQ(a->connected_peers(), 1u);
}

// Frame i waits up to 5s for room, because a's own outgoing queue can fill while the network
// drains it.
TEST(PeerMediaTransport, FullIncomingQueueDropsAndCountsWhatItDropped) {
    auto a = make_transport();
    auto b = make_transport();
    link(*a, *b, "u_b");
    link(*b, *a, "u_a");

    // b does not poll: the first frames fill its queue, the rest are dropped.
    constexpr std::uint64_t frames_sent = media_queue_capacity + 50;
    for (std::uint64_t i = 0; i < frames_sent; ++i) {
        auto deadline = Clock::now() + 5s;
        while (!a->send(frame("u_a", i, 100)) && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    }
    auto deadline = Clock::now() + 5s;
    while (b->dropped_incoming() < frames_sent - media_queue_capacity && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    // Exactly the 50 frames beyond capacity are counted. The frames kept are sequences 0 to
    // capacity-1 in order, so a full incoming queue drops the newest frame, not the oldest.
    EXPECT_EQ(b->dropped_incoming(), frames_sent - media_queue_capacity);

    auto got = collect(*b, media_queue_capacity, 2s);
    ASSERT_EQ(got.size(), media_queue_capacity);
    for (std::uint64_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].sequence, i);
    EXPECT_TRUE(b->poll().empty());
}

TEST(PeerMediaTransport, PeerThatGoesAwayIsForgottenAndDialledAgainLater) {
    auto a = make_transport();
    auto b = make_transport();
    // The ticket is copied first, because b is destroyed later and its ticket goes with it.
    const std::string b_ticket = *b->ticket();
    link(*a, *b, "u_b");
    link(*b, *a, "u_a");
    EXPECT_TRUE(a->send(frame("u_a", 1, 10)));
    ASSERT_EQ(collect(*b, 1).size(), 1u);

    // With b gone, each send must return within 50ms until a's connection closes and a forgets the
    // peer.
    b.reset();
    auto deadline = Clock::now() + 5s;
    while (a->connected_peers() > 0 && Clock::now() < deadline) {
        auto before = Clock::now();
        a->send(frame("u_a", 2, 10));
        EXPECT_LT(Clock::now() - before, 50ms);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(a->connected_peers(), 0u);
    EXPECT_TRUE(a->connect(b_ticket));
    EXPECT_EQ(a->connected_peers(), 1u);
}

// A bare endpoint plays a peer that writes the stream by hand. b connects to its address and names
// it "u_r", so the endpoint's incoming connection is accepted.
TEST(PeerMediaTransport, OversizedRecordEndsThatStream) {
    auto b = make_transport();
    auto runtime = *kivo::p2p::Runtime::create(1);
    kivo::p2p::EndpointConfig config;
    config.bind_address = asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0);
    auto raw = *kivo::p2p::Endpoint::bind(runtime->context(), config);
    ASSERT_TRUE(b->connect(kivo::p2p::to_json(raw->addr())));
    b->add_peer("u_r");

    auto [tx, rx] = kivo::p2p::make_oneshot<bool>();
    // Shared, so both nested callbacks can hold the same oneshot sender.
    auto done = std::make_shared<decltype(tx)>(std::move(tx));
    raw->connect(*kivo::p2p::parse_endpoint_addr(*b->ticket()), media_alpn,
                 [done](kivo::Result<kivo::p2p::Connection> conn) {
                     if (!conn) return done->send(false);
                     conn->open_uni([done](kivo::Result<kivo::p2p::SendStream> stream) {
                         if (!stream) return done->send(false);
                         kivo::p2p::Bytes bytes = frame_record(*encode_media_frame(frame("u_r", 1, 10)));
                         // The stream carries one valid record for sequence 1, then a bare
                         // little-endian prefix one byte above the limit, then a valid record for
                         // sequence 2. The reader fails at that prefix, so only frame 1 may come
                         // through.
                         const std::uint32_t too_large = max_encoded_frame_bytes + 1;
                         for (int i = 0; i < 4; ++i)
                             bytes.push_back(static_cast<std::uint8_t>(too_large >> (8 * i)));
                         auto after = frame_record(*encode_media_frame(frame("u_r", 2, 10)));
                         bytes.insert(bytes.end(), after.begin(), after.end());
                         stream->write(std::move(bytes), [done](kivo::Status) { done->send(true); });
                     });
                 });
    ASSERT_EQ(rx.wait_for(5s), true);
    auto got = collect(*b, 1);
    std::this_thread::sleep_for(200ms);
    for (auto& f : b->poll()) got.push_back(f);
    EXPECT_EQ(got, std::vector<MediaFrame>{frame("u_r", 1, 10)});

    auto [closed_tx, closed_rx] = kivo::p2p::make_oneshot<bool>();
    // The endpoint is closed and its callback awaited before the run time shuts down, so the close
    // completes on live threads.
    raw->close([c = std::make_shared<decltype(closed_tx)>(std::move(closed_tx))] { c->send(true); });
    closed_rx.wait_for(2s);
    runtime->shutdown();
}

// Length-prefixed text over a pipe, bounded by a timeout.
bool write_text(int fd, const std::string& text) {
    // Writes a 4-byte size in host byte order, then the text. A short write counts as failure.
    std::uint32_t size = static_cast<std::uint32_t>(text.size());
    return ::write(fd, &size, 4) == 4 && ::write(fd, text.data(), size) == static_cast<ssize_t>(size);
}

std::optional<std::string> read_text(int fd) {
    auto read_exact = [fd](char* out, std::size_t size) {
        std::size_t got = 0;
        while (got < size) {
            pollfd p{fd, POLLIN, 0};
            // Each chunk may wait up to 10s. Timeout, end of file or a read error all give
            // nullopt.
            if (::poll(&p, 1, 10000) <= 0) return false;
            ssize_t n = ::read(fd, out + got, size - got);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    };
    std::uint32_t size = 0;
    // Sizes above 4096 are refused, so a garbled prefix cannot make the reader allocate a large
    // string. Tickets and "done" are well under that limit.
    if (!read_exact(reinterpret_cast<char*>(&size), 4) || size > 4096) return std::nullopt;
    std::string text(size, '\0');
    if (!read_exact(text.data(), size)) return std::nullopt;
    return text;
}

// The child echoes every frame back under its own id, then exits.
[[noreturn]] void run_echo_child(int in, int out, PeerTransportOptions options) {
    // Generous: a sanitizer build on a busy machine is many times slower.
    ::alarm(90);
    // Exit codes: 0 after the parent's "done", 2 if "done" never came, and 1 if setup or the
    // ticket exchange failed. The inner block destroys the transport before `_exit`, which skips
    // the forked copy's static teardown.
    int code = 1;
    {
        auto transport = PeerMediaTransport::create(options);
        if (transport && write_text(out, *(*transport)->ticket())) {
            auto parent = read_text(in);
            if (parent && (*transport)->connect(*parent)) {
                (*transport)->add_peer("u_parent");
                std::size_t echoed = 0;
                auto deadline = Clock::now() + 60s;
                while (echoed < frame_sizes.size() && Clock::now() < deadline) {
                    for (auto& f : (*transport)->poll()) {
                        // The parent named this node "u_child", so only frames under that sender
                        // are delivered to it. A full queue is retried until the deadline.
                        f.sender = "u_child";
                        while (!(*transport)->send(f) && Clock::now() < deadline)
                            std::this_thread::sleep_for(1ms);
                        ++echoed;
                    }
                    std::this_thread::sleep_for(1ms);
                }
                // Wait for the parent to say it has everything.
                code = read_text(in) == "done" ? 0 : 2;
            }
        }
    }
    ::_exit(code);
}

// Forks an echo peer (after `child_setup`), sends it a frame of every size
// and checks that each comes back intact. Returns the child's ticket.
std::string exchange_with_child_process(
    PeerTransportOptions options, const std::function<void()>& child_setup,
    const std::function<std::unique_ptr<PeerMediaTransport>()>& make_parent) {
    // A child that died early must fail the test, not kill it on the next
    // write to its pipe.
    ::signal(SIGPIPE, SIG_IGN);
    // to_child carries the parent's ticket and then "done". to_parent carries the child's ticket.
    // Each side closes the pipe ends it does not use.
    int to_child[2];
    int to_parent[2];
    if (::pipe(to_child) != 0 || ::pipe(to_parent) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(to_child[1]);
        ::close(to_parent[0]);
        // Runs in the child before its transport exists, so the transport is created under
        // whatever setup applied, such as a network namespace.
        child_setup();
        run_echo_child(to_child[0], to_parent[1], options);
    }
    ::close(to_child[0]);
    ::close(to_parent[1]);

    std::string ticket;
    {
        auto transport = make_parent();
        // The child writes its ticket first and the parent answers with its own, so neither side
        // blocks on the other.
        auto child_ticket = read_text(to_parent[0]);
        EXPECT_TRUE(child_ticket);
        ticket = child_ticket.value_or("");
        EXPECT_TRUE(write_text(to_child[1], *transport->ticket()));
        EXPECT_TRUE(transport->connect(ticket));
        transport->add_peer("u_child");

        std::vector<MediaFrame> expected;
        for (std::size_t i = 0; i < frame_sizes.size(); ++i) {
            MediaFrame f = frame("u_parent", i, frame_sizes[i]);
            EXPECT_TRUE(transport->send(f));
            // The child echoes each frame under its own id, so that is the sender the parent
            // expects back.
            f.sender = "u_child";
            expected.push_back(std::move(f));
        }
        EXPECT_EQ(collect(*transport, expected.size(), 60s), expected);
        // Sent before the parent's transport is destroyed; the child exits 0 only after reading
        // it.
        write_text(to_child[1], "done");
    }

    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::close(to_child[1]);
    ::close(to_parent[0]);
    return ticket;
}

TEST(PeerMediaTransport, ExchangesFramesBetweenTwoProcesses) {
    exchange_with_child_process(
        loopback(), [] {}, [] { return make_transport(); });
}

TEST(PeerMediaTransport, PeerProcessThatIsKilledIsForgottenWithoutStallingSend) {
    int to_child[2];
    int to_parent[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(to_parent), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(to_child[1]);
        ::close(to_parent[0]);
        run_echo_child(to_child[0], to_parent[1], loopback());
    }
    ::close(to_child[0]);
    ::close(to_parent[1]);

    auto transport = make_transport();
    auto child_ticket = read_text(to_parent[0]);
    ASSERT_TRUE(child_ticket);
    ASSERT_TRUE(write_text(to_child[1], *transport->ticket()));
    ASSERT_TRUE(transport->connect(*child_ticket));
    transport->add_peer("u_child");
    EXPECT_TRUE(transport->send(frame("u_parent", 0, 10)));
    EXPECT_EQ(collect(*transport, 1).size(), 1u);

    // No goodbye reaches us: only the idle timeout can tell.
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // SIGKILL closes nothing cleanly. The loop gives up after three idle timeouts, 6s with the
    // loopback options.
    auto deadline = Clock::now() + 3 * loopback().idle_timeout;
    std::uint64_t sequence = 1;
    while (transport->connected_peers() > 0 && Clock::now() < deadline) {
        auto before = Clock::now();
        // Every send must return within 50ms, even while the dead peer's queue fills.
        transport->send(frame("u_parent", sequence++, 1000));
        EXPECT_LT(Clock::now() - before, 50ms);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(transport->connected_peers(), 0u);
    ::close(to_child[1]);
    ::close(to_parent[0]);
}

// Two network namespaces joined by a veth pair, so that each side's direct
// addresses are real and distinct. Needs root and iproute2.
class NetnsPair {
public:
    NetnsPair() {
        const std::string tag = std::to_string(::getpid() % 100000);
        m_a = "kivo-a-" + tag;
        m_b = "kivo-b-" + tag;
        const std::string veth_a = "kva" + tag;
        const std::string veth_b = "kvb" + tag;
        const std::string script =
            "set -e; ip netns add " + m_a + "; ip netns add " + m_b + "; ip link add " + veth_a + " netns " +
            m_a + " type veth peer name " + veth_b + " netns " + m_b + "; ip -n " + m_a +
            " addr add 10.231.0.1/24 dev " + veth_a + "; ip -n " + m_b + " addr add 10.231.0.2/24 dev " +
            veth_b + "; for n in " + m_a + " " + m_b + "; do ip -n $n link set lo up; done; ip -n " + m_a +
            " link set " + veth_a + " up; ip -n " + m_b + " link set " + veth_b + " up";
        // Ready only as root and only if the whole script succeeded. `set -e` stops the script at
        // the first failing step.
        m_ready = ::geteuid() == 0 && std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
    }
    ~NetnsPair() {
        // Both namespaces are deleted unconditionally and errors are discarded, so the cleanup
        // also covers a partial setup.
        std::system(
            ("ip netns del " + m_a + " >/dev/null 2>&1; ip netns del " + m_b + " >/dev/null 2>&1").c_str());
    }

    bool ready() const { return m_ready; }
    // Moves the calling thread (and threads it starts later) into a namespace.
    static bool enter(const std::string& name) {
        // `ip netns add` creates the file that names the namespace under /run/netns.
        int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        bool ok = ::setns(fd, CLONE_NEWNET) == 0;
        ::close(fd);
        return ok;
    }
    const std::string& a() const { return m_a; }
    const std::string& b() const { return m_b; }

private:
    std::string m_a;
    std::string m_b;
    bool m_ready = false;
};

TEST(PeerMediaTransport, ExchangesFramesAcrossTwoNetworkNamespaces) {
    NetnsPair netns;
    if (!netns.ready()) {
        // CI must have every tool this test needs: there a missing one fails it.
        if (const char* ci = std::getenv("CI"); ci && std::string_view(ci) == "true")
            FAIL() << "network namespaces are not available";
        GTEST_SKIP() << "network namespaces are not available";
    }

    // A wildcard bind lets the ticket list the veth address as well as loopback.
    PeerTransportOptions wildcard = loopback();
    wildcard.bind_address = asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0);
    auto make_parent_in_b = [&] {
        // The test thread switches into b only while the parent transport is created, then returns
        // home through the saved descriptor. Threads started in the meantime stay in b.
        int home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        EXPECT_TRUE(NetnsPair::enter(netns.b()));
        auto transport = PeerMediaTransport::create(wildcard);
        EXPECT_EQ(::setns(home, CLONE_NEWNET), 0);
        ::close(home);
        if (!transport) {
            ADD_FAILURE() << transport.error().message;
            std::abort();
        }
        return std::move(*transport);
    };
    std::string child_ticket = exchange_with_child_process(
        wildcard,
        [&] {
            // `_Exit` gives a distinct status if the namespace cannot be entered, and skips any
            // cleanup of the forked copy.
            if (!NetnsPair::enter(netns.a())) std::_Exit(3);
        },
        make_parent_in_b);

    // The child was reached at its veth address: its loopback is not ours.
    auto addr = kivo::p2p::parse_endpoint_addr(child_ticket);
    ASSERT_TRUE(addr);
    // The child's ticket lists its veth address first and loopback second. The exchange worked
    // across the namespaces only because the veth address is reachable from b.
    ASSERT_EQ(addr->direct_addresses.size(), 2u);
    EXPECT_EQ(addr->direct_addresses[0].address(), asio::ip::make_address("10.231.0.1"));
    EXPECT_EQ(addr->direct_addresses[1].address(), asio::ip::address_v4::loopback());
}

}  // namespace
}  // namespace chat
