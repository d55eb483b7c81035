/*
 * Encodes three synthetic frames and checks that VideoPlayer ignores junk input, shows the newest
 * decoded picture, paints it edge to edge and forgets everything on clear.
 */
#include "platform/ui/video_player.h"

#include <gtest/gtest.h>

#include "platform/callstream/h264_encoder.h"
#include "platform/callstream/test_frames.h"

namespace kivo_ui {
namespace {

using namespace std::chrono_literals;

TEST(VideoPlayer, ShowsTheNewestPictureAndPaintsItCovering) {
    auto encoder = kivo_callstream::H264Encoder::create(640, 480, 30);
    ASSERT_TRUE(encoder);
    VideoPlayer player;
    EXPECT_EQ(player.picture(), nullptr);
    // Three bytes are not a decodable unit, but they still count as fed.
    player.feed_frame(std::vector<std::uint8_t>{1, 2, 3});  // not H.264: nothing shown
    EXPECT_EQ(player.picture(), nullptr);

    auto start = kivo_callstream::Clock::now();
    for (int i = 0; i < 3; ++i) {
        auto unit =
            (*encoder)->encode(kivo_callstream::testing::moving_box_frame(640, 480, i), start + i * 33ms);
        ASSERT_TRUE(unit);
        player.feed_frame(*unit);
    }
    ASSERT_NE(player.picture(), nullptr);
    EXPECT_EQ(player.picture()->width, 640);
    // Four units: the junk unit plus the three encoded frames.
    EXPECT_EQ(player.frames_fed(), 4u);
    // A mean difference below 6 against frame 2 shows the last frame is the one shown, within
    // lossy coding error.
    EXPECT_LT(kivo_callstream::testing::mean_difference(
                  kivo_callstream::testing::moving_box_frame(640, 480, 2), *player.picture(), 640, 480),
              6.0);

    // A square target shows the middle of the 4:3 picture, opaque edge to edge.
    Canvas canvas(100, 100);
    player.paint(canvas, Rect{0, 0, 100, 100});
    // Full alpha in the top byte at opposite corners shows cover scaling left no uncovered border.
    EXPECT_EQ(canvas.pixel(0, 0) >> 24, 0xffu);
    EXPECT_EQ(canvas.pixel(99, 99) >> 24, 0xffu);

    player.clear();
    EXPECT_EQ(player.picture(), nullptr);
    EXPECT_EQ(player.frames_fed(), 0u);
}

}  // namespace
}  // namespace kivo_ui
