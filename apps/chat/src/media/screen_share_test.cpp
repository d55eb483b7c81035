// Screen sharing: a stand-in desktop portal on a private bus grants a real
// PipeWire video node; A's shared picture reaches B and decodes there.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "apps/chat/src/media/fake_portal.h"
#include "apps/chat/src/media/media_test_support.h"

namespace chat {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls for the portal's answer every 10 ms for up to 10 seconds. The outer optional is empty only
// on timeout; the inner result holds either the granted PipeWire node or the error text, so tests
// can tell "no answer in time" from "answered with a refusal".
std::optional<ShareAnswer> wait_for_answer(CallMedia& media) {
    auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        if (auto answer = media.poll_share_request()) return answer;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

class ScreenShare : public ::testing::Test {
protected:
    // Lists the sound server's programs plus pw-dump and gst-launch-1.0, and the pipewiresrc,
    // pipewiresink and videotestsrc elements, for KIVO_REQUIRE_MEDIA before any server is started.
    // A server that never becomes ready fails the test and names its log directory.
    void SetUp() override {
        auto programs = testing::SoundServer::programs();
        programs.insert(programs.end(), {"pw-dump", "gst-launch-1.0"});
        KIVO_REQUIRE_MEDIA(programs, {"pipewiresrc", "pipewiresink", "videotestsrc"});
        server = std::make_unique<testing::SoundServer>();
        ASSERT_TRUE(server->ready()) << "PipeWire did not start; logs in " << server->dir();
    }

    std::unique_ptr<testing::SoundServer> server;
};

TEST_F(ScreenShare, ThePortalGrantsTheNodeItOffers) {
    // The screen source is spawned under the test's PipeWire server. Its node number is then
    // looked up by name, so the portal grants a node that really exists and the answer can be
    // compared with it.
    server->spawn(testing::fake_screen_command("kivo_fake_screen"), "screen");
    auto node = testing::find_node("kivo_fake_screen");
    ASSERT_TRUE(node) << "the fake screen never appeared";
    testing::FakePortal portal(*node, testing::FakePortal::Mode::Grant);
    ASSERT_TRUE(portal.wait_ready());

    LiveCallMedia media;
    ASSERT_TRUE(media.request_share());
    // While the first request is still pending, a second one is refused.
    EXPECT_FALSE(media.request_share());  // one request at a time
    EXPECT_TRUE(media.share_request_pending());
    auto answer = wait_for_answer(media);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(*answer) << answer->error().message;
    EXPECT_EQ(**answer, *node);
    // Receiving the answer clears the pending flag.
    EXPECT_FALSE(media.share_request_pending());
}

TEST(ScreenSharePump, BDecodesTheScreenAShares) {
    testing::CallSide a("u_a");
    testing::CallSide b("u_b");
    testing::join(a, b);
    // The launch string ends in the appsink named "sink" at 1280x960 RGBA, the size the screen
    // sender accepts.
    ASSERT_TRUE(
        a.media.start_share_from(*a.transport,
                                 "videotestsrc is-live=true pattern=ball ! videoconvert ! videoscale ! "
                                 "video/x-raw,format=RGBA,width=1280,height=960 ! appsink name=sink "
                                 "sync=false max-buffers=2 drop=true"));
    a.controls.sharing = true;
    EXPECT_EQ(a.transport->published_kinds(), std::vector<MediaKind>{MediaKind::Screen});
    const MediaSwitches quiet{true, false, true, true};
    auto deadline = Clock::now() + 20s;
    // A sends and B receives in turns until B holds a picture for "u_a", or 20 seconds pass.
    while (b.media.screen_pictures().empty() && Clock::now() < deadline) {
        a.pump(quiet);
        b.receive();
        std::this_thread::sleep_for(15ms);
    }
    // An empty status means the pump never stopped the share with a reason.
    EXPECT_EQ(a.controls.status, "");
    ASSERT_EQ(b.media.screen_pictures().count("u_a"), 1u);
    EXPECT_EQ(b.media.screen_pictures().at("u_a").width, 1280);
    EXPECT_EQ(b.media.screen_pictures().at("u_a").height, 960);

    // Stopping ends the capture and withdraws Screen from the published kinds.
    a.media.stop_share(*a.transport);
    EXPECT_FALSE(a.media.share_capturing());
    EXPECT_TRUE(a.transport->published_kinds().empty());
}

// A share whose capture fails stops from the pump with the reason; starting
// never waits for the capture, so even one that cannot start is accepted.
TEST(ScreenSharePump, AFailingCaptureStopsTheShareWithItsText) {
    struct Case {
        const char* launch;
        const char* status;
    };
    const Case cases[] = {
        // Frames of the wrong size: the stream sender refuses them.
        {"videotestsrc is-live=true ! videoconvert ! video/x-raw,format=RGBA,width=320,height=240 ! "
         "appsink name=sink sync=false max-buffers=2 drop=true",
         "Screen sharing stopped: frame has 307200 bytes, expected 4915200"},
        // No sink to pull from: the capture never starts.
        {"videotestsrc is-live=true ! appsink name=elsewhere",
         "Screen sharing stopped: pipeline has no application element \"sink\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.launch);
        testing::CallSide a("u_a");
        // Both cases are accepted and report capturing straight away, because the failure only
        // surfaces later, through the pump.
        ASSERT_TRUE(a.media.start_share_from(*a.transport, c.launch));
        EXPECT_TRUE(a.media.share_capturing());
        EXPECT_FALSE(a.media.start_share_from(*a.transport, c.launch));  // one share at a time
        a.controls.sharing = true;
        auto deadline = Clock::now() + 10s;
        // Pumps until the capture reports stopped, or 10 seconds pass.
        while (a.media.share_capturing() && Clock::now() < deadline) {
            a.pump(MediaSwitches{true, false, true, true});
            std::this_thread::sleep_for(15ms);
        }
        EXPECT_FALSE(a.media.share_capturing());
        EXPECT_FALSE(a.controls.sharing);
        EXPECT_EQ(a.controls.status, c.status);
        // The stop is recorded once, for Screen only.
        EXPECT_EQ(a.controls.stopped, std::vector<MediaKind>{MediaKind::Screen});
    }
}

TEST_F(ScreenShare, ARequestThePortalDropsClosesWithoutAnAnswer) {
    // The node number is never granted in this mode, because the portal drops the request as soon
    // as it starts.
    testing::FakePortal portal(1, testing::FakePortal::Mode::VanishOnStart);
    ASSERT_TRUE(portal.wait_ready());
    LiveCallMedia media;
    ASSERT_TRUE(media.request_share());
    auto answer = wait_for_answer(media);
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error().message, "the screen-capture request closed without an answer");
    EXPECT_FALSE(media.share_request_pending());
}

// No portal object is created, so nothing answers on the bus. The message is matched with find
// because it may carry more text around this phrase.
TEST_F(ScreenShare, NoPortalOnTheBusIsAnError) {
    LiveCallMedia media;
    ASSERT_TRUE(media.request_share());
    auto answer = wait_for_answer(media);
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    EXPECT_NE(answer->error().message.find("the screen-capture portal refused CreateSession"),
              std::string::npos)
        << answer->error().message;
}

}  // namespace
}  // namespace chat
