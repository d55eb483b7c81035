/*
 * Tests H264Encoder and H264Decoder against each other using synthetic moving-box frames. A
 * parameterised round trip checks that every frame at three sizes decodes close to its source with
 * opaque alpha. Other tests cover key-frame spacing in time, forced key frames, refusal of bad
 * sizes and short frames, a decoder joining mid-stream, and malformed input yielding no picture.
 * Timestamps are passed explicitly so that key-frame timing never depends on the wall clock.
 */
#include <gtest/gtest.h>

#include "platform/callstream/h264_decoder.h"
#include "platform/callstream/h264_encoder.h"
#include "platform/callstream/nal_units.h"
#include "platform/callstream/test_frames.h"

namespace kivo_callstream {
namespace {

using namespace std::chrono_literals;
using testing::mean_difference;
using testing::moving_box_frame;

// A width and height pair, used both as the round-trip parameter and in the list of refused sizes.
struct Size {
    int width;
    int height;
};

class H264RoundTrip : public ::testing::TestWithParam<Size> {};

TEST_P(H264RoundTrip, EveryFrameDecodesCloseToItsSource) {
    const auto [width, height] = GetParam();
    auto encoder = H264Encoder::create(width, height, 30);
    ASSERT_TRUE(encoder) << encoder.error().message;
    H264Decoder decoder;
    auto start = Clock::now();
    for (int i = 0; i < 20; ++i) {
        auto frame = moving_box_frame(width, height, i);
        auto unit = (*encoder)->encode(frame, start + i * 33ms);
        ASSERT_TRUE(unit) << unit.error().text();
        // Each frame must produce bytes, because every unit is fed to the decoder in turn.
        ASSERT_FALSE(unit->empty());
        if (i == 0) {
            EXPECT_TRUE(is_key_frame(*unit));
            EXPECT_TRUE(has_parameter_sets(*unit));
        }
        // One decoder serves all frames so that each non-key frame decodes against the pictures
        // before it.
        auto picture = decoder.decode(*unit);
        ASSERT_TRUE(picture) << "frame " << i;
        EXPECT_LT(mean_difference(frame, *picture, width, height), 6.0) << "frame " << i;
        // Opaque pixels: premultiplied ARGB32 with alpha 255.
        EXPECT_EQ(picture->pixels[0] >> 24, 0xffu);
    }
}

// 640 × 480 takes the lower bitrate branch of the encoder, and the two larger sizes take the
// higher one.
INSTANTIATE_TEST_SUITE_P(Sizes, H264RoundTrip,
                         ::testing::Values(Size{640, 480}, Size{1280, 720}, Size{1280, 960}));

TEST(H264Encoder, KeyFramesWithParameterSetsAtLeastEveryTwoSeconds) {
    auto encoder = H264Encoder::create(640, 480, 30);
    ASSERT_TRUE(encoder);
    auto start = Clock::now();
    std::vector<Clock::time_point> keys;
    // Ten frames a second for six seconds: a frame-count period of 60
    // frames alone would leave six seconds between key frames.
    for (int i = 0; i < 60; ++i) {
        // Frames 0, 20 and 40 fall at 0, 2 and 4 s, so the time bound alone should produce at
        // least three key frames.
        auto now = start + i * 100ms;
        auto unit = (*encoder)->encode(moving_box_frame(640, 480, i), now);
        ASSERT_TRUE(unit);
        if (is_key_frame(*unit)) {
            EXPECT_TRUE(has_parameter_sets(*unit)) << "frame " << i;
            keys.push_back(now);
        } else {
            // A non-key unit carrying parameter sets would fail here, so they must appear only
            // with key frames.
            EXPECT_FALSE(has_parameter_sets(*unit)) << "frame " << i;
        }
    }
    ASSERT_GE(keys.size(), 3u);
    // The first frame is a key frame because none has been seen yet.
    EXPECT_EQ(keys.front(), start);
    for (std::size_t k = 1; k < keys.size(); ++k) EXPECT_LE(keys[k] - keys[k - 1], key_frame_interval);
}

TEST(H264Encoder, ForcedKeyFrameCarriesParameterSets) {
    auto encoder = H264Encoder::create(640, 480, 30);
    ASSERT_TRUE(encoder);
    auto start = Clock::now();
    ASSERT_TRUE((*encoder)->encode(moving_box_frame(640, 480, 0), start));
    (*encoder)->force_key_frame();
    auto unit = (*encoder)->encode(moving_box_frame(640, 480, 1), start + 33ms);
    ASSERT_TRUE(unit);
    EXPECT_TRUE(is_key_frame(*unit));
    EXPECT_TRUE(has_parameter_sets(*unit));
}

TEST(H264Encoder, RefusesBadSizesAndFrames) {
    // Each case breaks a different rule in create: zero width, odd width, height below 16, and
    // width above 4096.
    for (auto [w, h] : {Size{0, 480}, Size{641, 480}, Size{640, 8}, Size{8192, 480}})
        EXPECT_FALSE(H264Encoder::create(w, h, 30)) << w << "x" << h;
    EXPECT_FALSE(H264Encoder::create(640, 480, 0));

    auto encoder = H264Encoder::create(640, 480, 30);
    ASSERT_TRUE(encoder);
    std::vector<std::uint8_t> short_frame(640 * 480 * 4 - 1);
    auto unit = (*encoder)->encode(short_frame);
    ASSERT_FALSE(unit);
    // 640 × 480 × 4 = 1,228,800, and one byte short gives 1,228,799; this checks the WrongSize
    // text word for word.
    EXPECT_EQ(unit.error().text(), "frame has 1228799 bytes, expected 1228800");
}

TEST(H264Decoder, LateJoinerDecodesFromTheNextKeyFrame) {
    auto encoder = H264Encoder::create(640, 480, 30);
    ASSERT_TRUE(encoder);
    auto start = Clock::now();
    std::vector<std::vector<std::uint8_t>> units;
    for (int i = 0; i < 40; ++i) {
        auto unit = (*encoder)->encode(moving_box_frame(640, 480, i), start + i * 100ms);
        ASSERT_TRUE(unit);
        units.push_back(*unit);
    }
    // Joins at frame 5, a P frame; the next key frame is 2 s after the first.
    H264Decoder late;
    // -1 means no picture yet, and the loop stops at the first picture decoded.
    int first_picture = -1;
    for (int i = 5; i < 40 && first_picture < 0; ++i) {
        if (late.decode(units[i])) {
            first_picture = i;
        } else {
            // Every unit that yields nothing before the first picture must be a non-key unit.
            EXPECT_FALSE(is_key_frame(units[i])) << "frame " << i;
        }
    }
    ASSERT_GE(first_picture, 0);
    EXPECT_TRUE(is_key_frame(units[first_picture]));
    // With 100 ms frames, the key frame at 2 s is frame 20, so first_picture × 100 ms is at most
    // 2000 ms.
    EXPECT_LE(first_picture * 100ms, key_frame_interval);
    // And it keeps decoding from there.
    auto next = late.decode(units[first_picture + 1]);
    ASSERT_TRUE(next);
    EXPECT_LT(mean_difference(moving_box_frame(640, 480, first_picture + 1), *next, 640, 480), 6.0);
}

TEST(H264Decoder, MalformedInputYieldsNoPicture) {
    // The inputs are empty bytes, a bare start code, a start code followed by a few bytes, and
    // 5000 bytes with no start code at all.
    std::vector<std::vector<std::uint8_t>> inputs = {
        {},
        {0, 0, 0, 1},
        {0, 0, 0, 1, 0x67, 0xff, 0xff, 0xff, 0xff},
        std::vector<std::uint8_t>(5000, 0xab),
    };
    // A key frame cut short.
    auto encoder = H264Encoder::create(640, 480, 30);
    ASSERT_TRUE(encoder);
    auto unit = (*encoder)->encode(moving_box_frame(640, 480, 0));
    ASSERT_TRUE(unit);
    // Keeps only the first third of the first unit, a key frame, so decoding runs out of data
    // partway through the picture.
    inputs.emplace_back(unit->begin(), unit->begin() + unit->size() / 3);

    for (const auto& input : inputs) {
        // A fresh decoder per input keeps one input's state from affecting the next.
        H264Decoder decoder;
        EXPECT_FALSE(decoder.decode(input)) << input.size() << " bytes";
    }
}

}  // namespace
}  // namespace kivo_callstream
