// Two windows in one call over real peer transports on loopback, their
// documents exchanged only through the engine's merge: a window hears
// another only once its own update has connected it (the document told it
// the other's ticket), and a participant who leaves falls silent.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "apps/chat/src/app/call_host.h"
#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/app/test_tick.h"
#include "apps/chat/src/media/call_control.h"
#include "apps/chat/src/media/peer_media_transport.h"

namespace chat::app {
namespace {

using testing::tick;

// The media seam with a microphone that publishes one small frame each
// update it is asked to, and a speaker that counts what it is given.
class CountingMedia final : public NullCallMedia {
public:
    void play_microphone(const MediaFrame& frame) override { heard.push_back(frame.sender); }

    void pump(const MediaSendContext& send, const MediaSwitches& switches) override {
        if (switches.muted) return;
        publish_frame(send.transport, send.media_sequence, send.controls, send.local_user,
                      MediaKind::Microphone, media_timestamp(MediaKind::Microphone, send.media_sequence),
                      {1, 2, 3, 4});
    }

    std::vector<std::string> heard;
};

struct Window {
    explicit Window(crdt::Document& doc, std::string user) : app(doc) {
        app.state().local_user = std::move(user);
        // The endpoint is made when the call starts, on loopback.
        app.services().make_media = []() -> std::unique_ptr<MediaTransport> {
            PeerTransportOptions loopback;
            loopback.bind_address = asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0);
            // A dial the other side turns away fails within a second, so a
            // refused peer is dialled again soon.
            loopback.handshake_timeout = std::chrono::milliseconds(1000);
            auto transport = PeerMediaTransport::create(loopback);
            EXPECT_TRUE(transport) << transport.error().message;
            if (!transport) return nullptr;
            return std::move(*transport);
        };
        auto counting = std::make_unique<CountingMedia>();
        media = counting.get();
        app.services().call_media = std::move(counting);
    }
    void join(std::string_view channel) {
        ChatCallHost host(app);
        join_call(app.state().call, host, channel);
    }
    void leave() {
        ChatCallHost host(app);
        leave_call(app.state().call, host);
    }

    ChatApp app;
    CountingMedia* media = nullptr;
};

// Runs both windows' updates for `seconds`, or until `done` holds.
template <typename Done>
bool run_both(Window& a, Window& b, double seconds, Done done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    double now = 1;
    while (std::chrono::steady_clock::now() < end) {
        now += 0.02;
        tick(a.app, now);
        tick(b.app, now);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

TEST(CallLoopback, AWindowHearsAnotherOnlyAfterConnectingItAndNotAfterItLeaves) {
    crdt::Document doc_a;
    Window a(doc_a, "u_alice_loop");
    tick(a.app);  // seeds the demo workspace
    crdt::Document doc_b = doc_a.fork();
    Window b(doc_b, "u_bob_loop");
    tick(b.app);

    a.join("c_warroom");
    b.join("c_warroom");
    ASSERT_TRUE(a.app.services().media && b.app.services().media);
    // A learns B's ticket and dials it; B has not heard of A, so its
    // endpoint turns A away and nothing of A's reaches B.
    ASSERT_TRUE(doc_a.merge(doc_b));
    EXPECT_FALSE(run_both(a, b, 1.5, [&] { return !b.media->heard.empty(); }));

    // B's document now names A and its ticket; B's next update connects A.
    ASSERT_TRUE(doc_b.merge(doc_a));
    ASSERT_TRUE(run_both(a, b, 15, [&] { return !b.media->heard.empty(); })) << "B never heard A";
    for (const std::string& sender : b.media->heard) EXPECT_EQ(sender, "u_alice_loop");
    // And the other way round, since A connected B long ago.
    EXPECT_TRUE(run_both(a, b, 15, [&] { return !a.media->heard.empty(); })) << "A never heard B";

    // A leaves: once what was on its way has arrived, B hears nothing more.
    a.leave();
    run_both(a, b, 0.5, [] { return false; });
    std::size_t settled = b.media->heard.size();
    run_both(a, b, 1, [] { return false; });
    EXPECT_EQ(b.media->heard.size(), settled);
    EXPECT_FALSE(a.app.state().call.in_call);
}

}  // namespace
}  // namespace chat::app
