#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "apps/chat/src/audio/audio_capture.h"
#include "apps/chat/src/audio/audio_playback.h"
#include "apps/chat/src/audio/cue_player.h"

namespace chat {
namespace {

using namespace std::chrono_literals;

// No sound server runs here: raising the test source's rank makes the
// automatic source pick it, so the exact capture string runs for real. It
// must be in the environment before GStreamer initialises.
const bool test_source_first = setenv("GST_PLUGIN_FEATURE_RANK", "audiotestsrc:MAX", 1) == 0;

TEST(AudioCapture, YieldsOpusPacketsAtMostEightPerDrain) {
    ASSERT_TRUE(test_source_first);
    auto capture = start_capture();
    ASSERT_TRUE(capture) << capture.error().message;

    GstPad* pad = gst_element_get_static_pad(capture->element(), "sink");
    std::size_t total = 0;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (total < 20 && std::chrono::steady_clock::now() < deadline) {
        // Sleep well past eight packets' worth so the sink has to drop.
        std::this_thread::sleep_for(300ms);
        auto packets = drain_capture(*capture);
        ASSERT_TRUE(packets) << packets.error().message;
        EXPECT_LE(packets->size(), 8u);
        for (const auto& p : *packets) EXPECT_FALSE(p.empty());
        total += packets->size();
    }
    EXPECT_GE(total, 20u);

    GstCaps* caps = gst_pad_get_current_caps(pad);
    ASSERT_TRUE(caps);
    GstStructure* s = gst_caps_get_structure(caps, 0);
    EXPECT_STREQ(gst_structure_get_name(s), "audio/x-opus");
    int rate = 0, channels = 0;
    EXPECT_TRUE(gst_structure_get_int(s, "rate", &rate));
    EXPECT_TRUE(gst_structure_get_int(s, "channels", &channels));
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(channels, 1);
    gst_caps_unref(caps);
    gst_object_unref(pad);
}

TEST(AudioCapture, AnErrorAfterPlayingIsReportedByTheDrain) {
    // A live source of bytes that are no WAV file reaches PLAYING and only
    // then fails, as a device that dies under a running pipeline does.
    auto pipeline = MediaPipeline::start(
        "fakesrc is-live=true sizetype=fixed sizemax=64 filltype=random ! wavparse ! appsink name=sink",
        "sink", GST_TYPE_APP_SINK);
    ASSERT_TRUE(pipeline) << pipeline.error().message;
    bool failed = false;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!failed && std::chrono::steady_clock::now() < deadline) {
        failed = !drain_capture(*pipeline).has_value();
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(failed);
}

TEST(MediaPipeline, RefusesWhatIsNotAPlayablePipelineWithItsElement) {
    struct Case {
        const char* launch;
        const char* why;
    };
    const Case cases[] = {
        {"no_such_element ! appsink name=sink", "unknown element"},
        {"audiotestsrc ! fakesink name=sink", "sink is not an application sink"},
        {"audiotestsrc ! appsink name=other", "no element called sink"},
        {"appsink name=sink", "a lone element is not a pipeline"},
        {"filesrc location=/nonexistent/kivo ! appsink name=sink", "cannot reach playing"},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(MediaPipeline::start(c.launch, "sink", GST_TYPE_APP_SINK)) << c.why;
}

TEST(AudioPlayback, EachPacketTakesTheNextTwentyMilliseconds) {
    auto playback = start_playback();
    ASSERT_TRUE(playback) << playback.error().message;
    EXPECT_EQ(playback->position_ms, 0u);
    const std::vector<std::uint8_t> packet = {0x78, 0x01, 0x02};
    EXPECT_TRUE(play_packet(*playback, packet));
    EXPECT_TRUE(play_packet(*playback, {}));  // ignored, no slot taken
    EXPECT_TRUE(play_packet(*playback, packet));
    EXPECT_EQ(playback->position_ms, 40u);

    auto fresh = start_playback();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->position_ms, 0u);
}

// Packets that arrive after their slot has played (a stalled frame loop)
// would all be dropped by the sink; the timeline moves up to the clock.
TEST(AudioPlayback, ATimelineBehindTheClockMovesUpToIt) {
    auto playback = start_playback();
    ASSERT_TRUE(playback) << playback.error().message;
    const std::vector<std::uint8_t> packet = {0x78, 0x01, 0x02};
    EXPECT_TRUE(play_packet(*playback, packet));
    EXPECT_EQ(playback->position_ms, 20u);
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(play_packet(*playback, packet));
    EXPECT_GE(playback->position_ms, 400u + 20u);
    EXPECT_LT(playback->position_ms, 5000u);
    const std::uint64_t caught_up = playback->position_ms;
    EXPECT_TRUE(play_packet(*playback, packet));
    EXPECT_EQ(playback->position_ms, caught_up + 20);
}

TEST(CuePlayer, TonesStopAfterTheirLength) {
    EXPECT_EQ(cue_launch(join_cue_hz),
              "audiotestsrc num-buffers=8 freq=523 volume=0.3 ! audioconvert ! autoaudiosink");
    EXPECT_EQ(leave_cue_hz, 784);
    CuePlayer cues;
    ASSERT_TRUE(cues.enabled());
    // Each tone is handed to its own thread, which is still holding it right
    // after `play` returns and lets go of it after the tone's length.
    cues.play(join_cue_hz);
    EXPECT_EQ(cues.playing(), 1u);
    std::this_thread::sleep_for(cue_length + 300ms);
    EXPECT_EQ(cues.playing(), 0u);
    cues.play(leave_cue_hz);
    EXPECT_EQ(cues.playing(), 1u);
    std::this_thread::sleep_for(cue_length + 300ms);
    EXPECT_EQ(cues.playing(), 0u);
}

}  // namespace
}  // namespace chat
