// Two instances of the call's media in two processes, each with its own
// speaker and microphone on one real sound server, in one call over peer
// transports on loopback. A's microphone hears a 523 Hz tone and B's a
// 392 Hz one: each must come out of the other's speaker and only there.
// B must also decode A's camera and the screen A shares through the
// desktop portal (a stand-in on the test's bus granting a real PipeWire
// node).
//
// The sound server picks an instance's devices by the PULSE_SINK and
// PULSE_SOURCE it started with, and one process's audio sinks share one
// server connection, so the second instance must be a process of its own:
// this test binary again, told by the environment to play side B.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "apps/chat/src/media/fake_portal.h"
#include "apps/chat/src/media/media_test_support.h"
#include "apps/chat/src/media/video_capture.h"

namespace chat {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Set in side B's environment: the folder both sides exchange files in.
constexpr const char* side_b_env = "KIVO_TEST_CALL_SIDE_B";
constexpr double a_tone_hz = 523;
constexpr double b_tone_hz = 392;

void write_file(const std::string& path, const std::string& text) {
    {
        std::ofstream out(path + ".part");
        out << text;
    }
    // Renamed into place, so the other side never reads half of it.
    std::filesystem::rename(path + ".part", path);
}

std::optional<std::string> wait_for_file(const std::string& path, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (std::ifstream in(path); in) {
            std::stringstream text;
            text << in.rdbuf();
            return text.str();
        }
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

// Spread of the luma: a picture that decoded to something has edges and
// colours, a failed or empty one is flat.
double luma_spread(const kivo_ui::Image& picture) {
    double sum = 0, squares = 0;
    for (std::uint32_t px : picture.pixels) {
        const double y = 0.299 * ((px >> 16) & 0xff) + 0.587 * ((px >> 8) & 0xff) + 0.114 * (px & 0xff);
        sum += y;
        squares += y * y;
    }
    const double n = std::max<std::size_t>(picture.pixels.size(), 1);
    return std::sqrt(std::max(0.0, squares / n - (sum / n) * (sum / n)));
}

std::string describe(const PictureMap& pictures, const std::string& sender) {
    auto it = pictures.find(sender);
    if (it == pictures.end()) return "none";
    char text[64];
    std::snprintf(text, sizeof text, "%dx%d spread %.0f", it->second.width, it->second.height,
                  luma_spread(it->second));
    return text;
}

// Gives this side's ticket to the other through the folder, takes the
// other's and connects it as `peer`.
void meet(testing::CallSide& side, const std::string& dir, const std::string& peer) {
    write_file(dir + "/" + side.user + ".ticket", *side.transport->ticket());
    auto ticket = wait_for_file(dir + "/" + peer + ".ticket", 30s);
    ASSERT_TRUE(ticket) << peer << " never gave its ticket";
    ASSERT_TRUE(side.transport->connect(*ticket));
    side.transport->add_peer(peer);
}

// Side B: everything on, until A says stop. What B decoded of A goes back
// to A in a file, as "<camera>;<screen>".
void run_side_b(const std::string& dir) {
    testing::CallSide b("u_b");
    meet(b, dir, "u_a");
    if (::testing::Test::HasFatalFailure()) return;
    const MediaSwitches everything{false, false, false, true};
    bool reported = false;
    const auto deadline = Clock::now() + 90s;
    while (!std::filesystem::exists(dir + "/stop") && Clock::now() < deadline) {
        b.pump(everything);
        b.receive();
        const auto& cameras = b.media.camera_pictures();
        const auto& screens = b.media.screen_pictures();
        if (!reported && cameras.count("u_a") && screens.count("u_a")) {
            write_file(dir + "/b.seen", describe(cameras, "u_a") + ";" + describe(screens, "u_a"));
            reported = true;
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(reported) << "camera " << describe(b.media.camera_pictures(), "u_a") << ", screen "
                          << describe(b.media.screen_pictures(), "u_a");
    EXPECT_TRUE(b.media.microphone_live());
    EXPECT_TRUE(b.media.playback_live());
}

std::optional<MediaPipeline> start_tone(const std::string& sink, double hz) {
    auto tone = MediaPipeline::start("audiotestsrc is-live=true freq=" + std::to_string(int(hz)) +
                                         " volume=0.5 ! audioconvert ! pulsesink name=out device=" + sink,
                                     "out", GST_TYPE_ELEMENT);
    EXPECT_TRUE(tone) << tone.error().message;
    if (!tone) return std::nullopt;
    return std::move(*tone);
}

std::optional<MediaPipeline> start_recorder(const std::string& source) {
    auto recorder = MediaPipeline::start("pulsesrc device=" + source +
                                             " ! audioconvert ! audioresample ! "
                                             "audio/x-raw,format=F32LE,rate=48000,channels=1 ! appsink "
                                             "name=sink sync=false",
                                         "sink", GST_TYPE_APP_SINK);
    EXPECT_TRUE(recorder) << recorder.error().message;
    if (!recorder) return std::nullopt;
    return std::move(*recorder);
}

// The tone a speaker played in its last second: the strongest frequency,
// and how far it stands above the other side's tone.
struct Heard {
    double hz = 0;
    double level = 0;
    double over_other = 0;
};

Heard analyse(const std::vector<float>& samples, double expected, double other) {
    if (samples.size() < 48000) return {};
    std::vector<float> last(samples.end() - 48000, samples.end());
    const double at_expected = testing::goertzel(last, expected, 48000);
    const double at_other = testing::goertzel(last, other, 48000);
    return {testing::strongest_hz(last, 48000), testing::rms(last), at_expected / std::max(at_other, 1e-12)};
}

TEST(CallMediaTwoInstance, TwoProcessesHearSeeAndShareWithEachOther) {
    if (const char* dir = std::getenv(side_b_env)) {
        run_side_b(dir);
        return;
    }
    auto programs = testing::SoundServer::programs();
    programs.insert(programs.end(), {"pw-dump", "gst-launch-1.0"});
    KIVO_REQUIRE_MEDIA(programs, {"pulsesrc", "pulsesink", "opusenc", "opusdec", "pipewiresrc",
                                  "pipewiresink", "videotestsrc"});
    testing::SoundServer server;
    ASSERT_TRUE(server.ready()) << "sound server did not start; logs in " << server.dir();
    // A microphone is a null sink the tone plays into; its monitor is the
    // source the instance captures.
    for (const char* device : {"kivo_a_mic", "kivo_a_speaker", "kivo_b_mic", "kivo_b_speaker"})
        ASSERT_TRUE(server.add_null_sink(device)) << device;

    server.spawn(testing::fake_screen_command("kivo_fake_screen"), "screen");
    auto node = testing::find_node("kivo_fake_screen");
    ASSERT_TRUE(node) << "the fake screen never appeared";
    testing::FakePortal portal(*node, testing::FakePortal::Mode::Grant);
    ASSERT_TRUE(portal.wait_ready());

    const std::string dir = server.dir();
    std::optional<testing::Child> side_b;
    {
        testing::ScopedEnv role(side_b_env, dir);
        testing::ScopedEnv source("PULSE_SOURCE", "kivo_b_mic.monitor");
        testing::ScopedEnv sink("PULSE_SINK", "kivo_b_speaker");
        side_b.emplace(std::vector<std::string>{"/proc/self/exe",
                                                "--gtest_filter=CallMediaTwoInstance."
                                                "TwoProcessesHearSeeAndShareWithEachOther"},
                       dir + "/side_b.log");
    }
    ASSERT_GT(side_b->pid(), 0);
    // The server's folder goes with the test: on a failure, show what B said.
    struct ShowLogOnFailure {
        std::string path;
        ~ShowLogOnFailure() {
            if (!::testing::Test::HasFailure()) return;
            std::ifstream log(path);
            std::printf("side B's log:\n%s\n", std::string(std::istreambuf_iterator<char>(log), {}).c_str());
        }
    } show_b_log{dir + "/side_b.log"};
    testing::ScopedEnv source("PULSE_SOURCE", "kivo_a_mic.monitor");
    testing::ScopedEnv sink("PULSE_SINK", "kivo_a_speaker");

    auto a_tone = start_tone("kivo_a_mic", a_tone_hz);
    auto b_tone = start_tone("kivo_b_mic", b_tone_hz);
    auto a_ears = start_recorder("kivo_a_speaker.monitor");
    auto b_ears = start_recorder("kivo_b_speaker.monitor");
    ASSERT_TRUE(a_tone && b_tone && a_ears && b_ears);

    testing::CallSide a("u_a");
    meet(a, dir, "u_b");
    if (HasFatalFailure()) return;

    // The share goes the way the call view's button takes it: a request to
    // the portal, and the granted node captured with the real launch string.
    ASSERT_TRUE(a.media.request_share());
    std::optional<ShareAnswer> answer;
    const MediaSwitches everything{false, false, false, true};
    std::vector<float> a_heard, b_heard;
    std::optional<std::string> b_seen;
    const auto start = Clock::now();
    const auto deadline = start + 40s;
    // Sound needs a few seconds to settle through both servers' buffers;
    // pictures need the screen node to link.
    while (Clock::now() < deadline && (!b_seen || Clock::now() - start < 5s)) {
        if (!answer) {
            answer = a.media.poll_share_request();
            if (answer) {
                ASSERT_TRUE(*answer) << answer->error().message;
                EXPECT_EQ(**answer, *node);
                ASSERT_TRUE(a.media.start_share(*a.transport, **answer));
                a.controls.sharing = true;
            }
        }
        a.pump(everything);
        a.receive();
        testing::drain_recorder(*a_ears, a_heard);
        testing::drain_recorder(*b_ears, b_heard);
        if (!b_seen) b_seen = wait_for_file(dir + "/b.seen", 0s);
        std::this_thread::sleep_for(10ms);
    }
    write_file(dir + "/stop", "");
    const std::string a_saw = describe(a.media.camera_pictures(), "u_b");
    side_b->wait_exit();

    EXPECT_TRUE(answer) << "the portal never answered";
    EXPECT_EQ(a.controls.status, "");
    EXPECT_TRUE(a.controls.sharing);
    EXPECT_TRUE(a.media.share_capturing());
    ASSERT_TRUE(b_seen) << "B never decoded both A's camera and screen";
    std::printf("B saw A's camera and screen: %s\nA saw B's camera: %s\n", b_seen->c_str(), a_saw.c_str());
    int camera_w = 0, camera_h = 0, screen_w = 0, screen_h = 0;
    double camera_spread = 0, screen_spread = 0;
    ASSERT_EQ(std::sscanf(b_seen->c_str(), "%dx%d spread %lf;%dx%d spread %lf", &camera_w, &camera_h,
                          &camera_spread, &screen_w, &screen_h, &screen_spread),
              6)
        << *b_seen;
    EXPECT_EQ(camera_w, camera_width);
    EXPECT_EQ(camera_h, camera_height);
    EXPECT_GT(camera_spread, 5);
    EXPECT_EQ(screen_w, screen_width);
    EXPECT_EQ(screen_h, screen_height);
    EXPECT_GT(screen_spread, 5);
    EXPECT_EQ(a_saw.substr(0, 7), "640x480");

    // Each speaker plays the other side's microphone, and not its own.
    const Heard at_b = analyse(b_heard, a_tone_hz, b_tone_hz);
    const Heard at_a = analyse(a_heard, b_tone_hz, a_tone_hz);
    std::printf("B heard %.0f Hz at rms %.3f; A heard %.0f Hz at rms %.3f\n", at_b.hz, at_b.level, at_a.hz,
                at_a.level);
    EXPECT_NEAR(at_b.hz, a_tone_hz, 8);
    EXPECT_GT(at_b.level, 0.05) << "B's speaker is silent";
    EXPECT_GT(at_b.over_other, 50) << "B hears its own microphone";
    EXPECT_NEAR(at_a.hz, b_tone_hz, 8);
    EXPECT_GT(at_a.level, 0.05) << "A's speaker is silent";
    EXPECT_GT(at_a.over_other, 50) << "A hears its own microphone";
    EXPECT_EQ(side_b->exit_code(), 0) << "side B failed";
}

}  // namespace
}  // namespace chat
