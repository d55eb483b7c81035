/*
 * Checks the capture helpers, then a full camera call. The launch strings are compared character
 * for character. The camera pipeline must produce frames of width × height × 4 bytes with RGBA
 * caps on the appsink. Two call sides joined together show A's camera reaching B and A's self
 * view. Switching to audio only stops the camera, and teardown on B forgets its decoders.
 */
#include "apps/chat/src/media/video_capture.h"

#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>

#include <thread>

#include "apps/chat/src/media/media_test_support.h"

namespace chat {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Any change to the shared RGBA tail or to either source shows up here as a mismatch.
TEST(VideoCapture, LaunchStringsAreExact) {
    EXPECT_EQ(
        camera_launch(640, 480),
        "autovideosrc ! videoconvert ! videoscale ! video/x-raw,format=RGBA,width=640,height=480 ! appsink "
        "name=sink sync=false max-buffers=2 drop=true");
    EXPECT_EQ(
        screen_launch(57, 1280, 960),
        "pipewiresrc path=57 ! videoconvert ! videoscale ! video/x-raw,format=RGBA,width=1280,height=960 ! "
        "appsink name=sink sync=false max-buffers=2 drop=true");
}

TEST(VideoCapture, CameraStringYieldsRgbaFramesWithoutACamera) {
    // No camera exists here; the automatic source falls back to a test source.
    auto camera = start_video_capture(camera_launch(camera_width, camera_height));
    ASSERT_TRUE(camera) << camera.error().message;
    std::optional<std::vector<std::uint8_t>> frame;
    auto deadline = Clock::now() + 10s;
    // An empty pull only retries after 10 ms, but a pull error fails the test at once.
    while (!frame && Clock::now() < deadline) {
        auto pulled = pull_newest_frame(*camera);
        ASSERT_TRUE(pulled) << pulled.error().message;
        frame = std::move(*pulled);
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(frame);
    // 640 × 480 pixels at 4 bytes each is 1228800 bytes.
    EXPECT_EQ(frame->size(), std::size_t{640} * 480 * 4);
    // The negotiated caps are read from the appsink's input pad to confirm the RGBA format. Both
    // the caps and the pad reference are released afterwards.
    GstPad* pad = gst_element_get_static_pad(camera->element(), "sink");
    GstCaps* caps = gst_pad_get_current_caps(pad);
    ASSERT_TRUE(caps);
    GstStructure* s = gst_caps_get_structure(caps, 0);
    EXPECT_STREQ(gst_structure_get_string(s, "format"), "RGBA");
    gst_caps_unref(caps);
    gst_object_unref(pad);
}

TEST(LiveCallMedia, CameraReachesThePeerAndTheSelfView) {
    testing::CallSide a("u_a");
    testing::CallSide b("u_b");
    testing::join(a, b);
    const MediaSwitches camera_on{true, false, false, true};  // muted: no microphone

    auto deadline = Clock::now() + 20s;
    // A pumps with the camera on and B receives, until B holds a picture from "u_a" or 20 seconds
    // pass.
    while (b.media.camera_pictures().empty() && Clock::now() < deadline) {
        a.pump(camera_on);
        b.receive();
        std::this_thread::sleep_for(15ms);
    }
    ASSERT_EQ(b.media.camera_pictures().count("u_a"), 1u);
    const auto& picture = b.media.camera_pictures().at("u_a");
    EXPECT_EQ(picture.width, 640);
    EXPECT_EQ(picture.height, 480);
    // Exactly one camera decoder exists on B, for the single sender.
    EXPECT_EQ(b.media.camera_decoders(), 1u);
    ASSERT_NE(a.media.self_view(), nullptr);
    EXPECT_EQ(a.media.self_view()->width, 640);
    // These switches keep the microphone off, so only video flows.
    EXPECT_FALSE(a.media.microphone_live());

    // Audio only drops the camera at once and the self view gets no more units.
    a.pump(MediaSwitches{true, false, true, true});
    EXPECT_FALSE(a.media.camera_live());
    // The self-view count is snapshotted, then time passes and a second pump runs. An unchanged
    // count shows no unit was fed after the camera went off.
    const auto fed = a.media.self_view_units();
    std::this_thread::sleep_for(100ms);
    a.pump(MediaSwitches{true, false, true, true});
    EXPECT_EQ(a.media.self_view_units(), fed);

    // Leaving the call forgets every decoder and picture.
    b.media.teardown();
    EXPECT_TRUE(b.media.camera_pictures().empty());
    EXPECT_EQ(b.media.camera_decoders(), 0u);
}

}  // namespace
}  // namespace chat
