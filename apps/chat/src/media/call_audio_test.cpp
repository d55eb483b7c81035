// Call audio end to end through a real sound server: a tone played into
// A's microphone source must come out of B's speaker sink.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "apps/chat/src/media/media_test_support.h"

namespace chat {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(CallAudio, AToneIntoOneSideIsHeardAtTheOther) {
    KIVO_REQUIRE_MEDIA(testing::SoundServer::programs(), {"pulsesrc", "pulsesink", "opusenc", "opusdec"});
    testing::SoundServer server;
    ASSERT_TRUE(server.ready()) << "sound server did not start; logs in " << server.dir();
    ASSERT_TRUE(server.add_null_sink("kivo_a_mic"));
    ASSERT_TRUE(server.add_null_sink("kivo_b_speaker"));
    // Each side gets its own devices, or both would hear everything and a
    // measured tone would prove nothing. A only captures and B only plays,
    // so one process can hold both settings.
    testing::ScopedEnv source("PULSE_SOURCE", "kivo_a_mic.monitor");
    testing::ScopedEnv sink("PULSE_SINK", "kivo_b_speaker");

    auto tone = MediaPipeline::start(
        "audiotestsrc is-live=true freq=523 volume=0.5 ! audioconvert ! pulsesink name=out device=kivo_a_mic",
        "out", GST_TYPE_ELEMENT);
    ASSERT_TRUE(tone) << tone.error().message;
    auto recorder = MediaPipeline::start(
        "pulsesrc device=kivo_b_speaker.monitor ! audioconvert ! audioresample ! "
        "audio/x-raw,format=F32LE,rate=48000,channels=1 ! appsink name=sink sync=false",
        "sink", GST_TYPE_APP_SINK);
    ASSERT_TRUE(recorder) << recorder.error().message;

    testing::CallSide a("u_a");
    testing::CallSide b("u_b");
    testing::join(a, b);
    const MediaSwitches talking{false, false, true, true};

    // Muted first: B's speaker must stay silent, so that what it hears later
    // came through the call and not some other way.
    std::vector<float> heard;
    const auto muted_end = Clock::now() + 1500ms;
    while (Clock::now() < muted_end) {
        a.pump(MediaSwitches{true, false, true, true});
        b.receive();
        testing::drain_recorder(*recorder, heard);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(a.media.microphone_live());
    double silence = 0;
    for (float x : heard) silence += x * x;
    EXPECT_LT(std::sqrt(silence / std::max<std::size_t>(heard.size(), 1)), 0.01);
    heard.clear();

    const auto end = Clock::now() + 4s;
    while (Clock::now() < end) {
        a.pump(talking);
        b.receive();
        testing::drain_recorder(*recorder, heard);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(a.media.microphone_live());
    EXPECT_TRUE(b.media.playback_live());
    EXPECT_GT(a.sequence, 100u);

    ASSERT_GT(heard.size(), 48000u * 2);
    std::vector<float> last(heard.end() - 48000, heard.end());
    double energy = 0;
    for (float x : last) energy += x * x;
    const double rms = std::sqrt(energy / last.size());
    EXPECT_GT(rms, 0.05) << "B's speaker is silent";
    const double measured = testing::strongest_hz(last, 48000);
    EXPECT_NEAR(measured, 523, 8);
    std::printf("B heard %.1f Hz at rms %.3f\n", measured, rms);
    const double at_tone = testing::goertzel(last, 523, 48000);
    for (double other : {262.0, 440.0, 784.0, 1046.0})
        EXPECT_GT(at_tone, 50 * testing::goertzel(last, other, 48000)) << other;
}

}  // namespace
}  // namespace chat
