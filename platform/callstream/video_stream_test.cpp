/*
 * Tests the chunk framing, then sender and receiver end to end on synthetic moving-box frames.
 * encode_stream drives a sender and groups each unit's chunks, and the loss tests replay those
 * groups into fresh receivers with one chunk or a whole unit held back. The sender test checks
 * pacing, the unchanged-frame skip, the key frame due after two seconds and the size error.
 */
#include <gtest/gtest.h>

#include <variant>

#include "platform/callstream/nal_units.h"
#include "platform/callstream/test_frames.h"
#include "platform/callstream/video_stream_receiver.h"
#include "platform/callstream/video_stream_sender.h"

namespace kivo_callstream {
namespace {

using namespace std::chrono_literals;
using testing::mean_difference;
using testing::moving_box_frame;

TEST(StreamChunk, CutsWithinTheLimitAndReadsBack) {
    struct Case {
        std::size_t unit;
        std::size_t max_chunk;
        std::size_t chunks;
    };
    // With a 100-byte limit each chunk carries 92 payload bytes: 92 fits one chunk, 93 needs two,
    // 185 needs three. An empty unit still yields one header-only chunk, and 3,000,000 bytes need
    // two chunks of up to 2,097,144 payload bytes.
    const Case cases[] = {
        {0, 100, 1},
        {1, 100, 1},
        {92, 100, 1},
        {93, 100, 2},
        {184, 100, 2},
        {185, 100, 3},
        {3'000'000, max_chunk_bytes, 2},
        {max_chunk_bytes - chunk_header_bytes, max_chunk_bytes, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        std::vector<std::uint8_t> unit(c.unit);
        for (std::size_t i = 0; i < unit.size(); ++i) unit[i] = static_cast<std::uint8_t>(i * 13);
        auto chunks = cut_unit(77, unit, c.max_chunk);
        ASSERT_EQ(chunks.size(), c.chunks);
        std::vector<std::uint8_t> joined;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_LE(chunks[i].size(), c.max_chunk);
            auto header = read_chunk_header(chunks[i]);
            ASSERT_TRUE(header);
            EXPECT_EQ(*header,
                      (ChunkHeader{77, static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(c.chunks)}));
            joined.insert(joined.end(), chunks[i].begin() + chunk_header_bytes, chunks[i].end());
        }
        EXPECT_EQ(joined, unit);
    }
    // A limit equal to the header leaves no room for payload, so nothing is cut.
    EXPECT_TRUE(cut_unit(1, std::vector<std::uint8_t>(10), chunk_header_bytes).empty());
}

TEST(StreamChunk, RefusesInconsistentHeaders) {
    // The last entry has index 0xffff with count 3, so the index is not below the count.
    const std::vector<std::vector<std::uint8_t>> bad = {
        {},
        {1, 0, 0, 0, 0, 0, 1},     // short
        {1, 0, 0, 0, 0, 0, 0, 0},  // count 0
        {1, 0, 0, 0, 2, 0, 2, 0},  // index == count
        {1, 0, 0, 0, 0xff, 0xff, 3, 0},
    };
    for (const auto& chunk : bad) EXPECT_FALSE(read_chunk_header(chunk)) << chunk.size();
}

// A 640 × 480 screen stream cut into small chunks, so that every unit spans
// several of them.
struct Stream {
    std::vector<std::vector<Chunk>> units;  // chunks per encoded unit
    std::vector<int> frame_of_unit;
};

// Each offer that yields a chunk starts a unit; the rest are drained at once with next_chunk, so
// no later frame is dropped for pending chunks. frame_of_unit keeps the source frame for comparing
// pictures.
Stream encode_stream(int frames, std::chrono::milliseconds step, std::size_t max_chunk) {
    auto sender = VideoStreamSender::create(640, 480, 30, max_chunk);
    EXPECT_TRUE(sender);
    Stream stream;
    auto start = Clock::now();
    for (int i = 0; i < frames; ++i) {
        // Frames are offered at fake times start + i × step; with a step past the 33 ms interval
        // and a box that moves every frame, the tests expect one unit per frame.
        auto step_result = (*sender)->offer_frame(moving_box_frame(640, 480, i), start + i * step);
        if (auto* chunk = std::get_if<Chunk>(&step_result)) {
            std::vector<Chunk> unit{std::move(*chunk)};
            while (auto more = (*sender)->next_chunk()) unit.push_back(std::move(*more));
            stream.units.push_back(std::move(unit));
            stream.frame_of_unit.push_back(i);
        }
    }
    return stream;
}

TEST(VideoStream, ReassemblesChunkedUnitsIntoPictures) {
    // With 256-byte chunks the first unit spans more than two chunks, so reassembly across several
    // chunks is exercised.
    auto stream = encode_stream(10, 40ms, 256);
    ASSERT_EQ(stream.units.size(), 10u);
    EXPECT_GT(stream.units[0].size(), 2u);
    VideoStreamReceiver receiver;
    for (std::size_t u = 0; u < stream.units.size(); ++u) {
        std::vector<kivo_ui::Image> pictures;
        for (const auto& chunk : stream.units[u]) {
            auto got = receiver.push(chunk);
            pictures.insert(pictures.end(), got.begin(), got.end());
        }
        ASSERT_EQ(pictures.size(), 1u) << "unit " << u;
        // The bound on the mean channel difference allows for lossy coding.
        EXPECT_LT(mean_difference(moving_box_frame(640, 480, stream.frame_of_unit[u]), pictures[0], 640, 480),
                  6.0);
    }
    EXPECT_EQ(receiver.dropped_units(), 0u);
}

TEST(VideoStream, ADroppedChunkDropsItsUnitUntilTheNextKeyFrame) {
    // Ten frames a second for three seconds: key frames at 0 s and 2 s.
    auto stream = encode_stream(30, 100ms, 64);
    ASSERT_EQ(stream.units.size(), 30u);
    // Finds the second key frame by joining each unit's payloads; at 100 ms steps, 2 s is frame
    // 20.
    std::size_t second_key = 0;
    for (std::size_t u = 1; u < stream.units.size() && !second_key; ++u) {
        std::vector<std::uint8_t> unit;
        for (const auto& c : stream.units[u])
            unit.insert(unit.end(), c.begin() + chunk_header_bytes, c.end());
        if (is_key_frame(unit)) second_key = u;
    }
    ASSERT_EQ(second_key, 20u);
    ASSERT_GE(stream.units[3].size(), 2u);

    // Losing chunk 0 makes chunk 1 arrive with no assembly open, so the unit is dropped as one
    // whose start was lost; losing chunk 1 breaks the index order of the open assembly. Either
    // way, any later chunks of unit 3 are ignored as repeats, and units 4 to 19 are dropped for
    // want of a key frame.
    for (std::size_t lost_index : {std::size_t{0}, std::size_t{1}}) {
        SCOPED_TRACE(lost_index);
        VideoStreamReceiver receiver;
        const std::size_t lost_unit = 3;
        std::vector<std::size_t> decoded_units;
        for (std::size_t u = 0; u < stream.units.size(); ++u) {
            for (std::size_t c = 0; c < stream.units[u].size(); ++c) {
                if (u == lost_unit && c == lost_index) continue;
                if (!receiver.push(stream.units[u][c]).empty()) decoded_units.push_back(u);
            }
        }
        std::vector<std::size_t> expected;
        for (std::size_t u = 0; u < stream.units.size(); ++u)
            if (u < lost_unit || u >= second_key) expected.push_back(u);
        EXPECT_EQ(decoded_units, expected);
    }
}

TEST(VideoStream, AUnitLostWholeAlsoWaitsForTheKeyFrame) {
    // Chunks as large as the media payload keep each unit in one chunk, so skipping unit 5 loses
    // it whole and unit 6 then shows a gap.
    auto stream = encode_stream(30, 100ms, max_chunk_bytes);
    ASSERT_EQ(stream.units.size(), 30u);
    VideoStreamReceiver receiver;
    std::size_t pictures = 0;
    for (std::size_t u = 0; u < stream.units.size(); ++u) {
        if (u == 5) continue;
        ASSERT_EQ(stream.units[u].size(), 1u);
        pictures += receiver.push(stream.units[u][0]).size();
    }
    EXPECT_EQ(pictures, 5u + 10u);  // units 0..4, then 20..29
}

TEST(VideoStreamSender, PacesSkipsUnchangedFramesAndRefusesWrongSizes) {
    auto sender = VideoStreamSender::create(640, 480, 30);
    ASSERT_TRUE(sender);
    auto start = Clock::now();
    auto frame = moving_box_frame(640, 480, 0);
    // With nothing encoded yet, neither pacing nor the skip applies.
    EXPECT_TRUE(std::holds_alternative<Chunk>((*sender)->offer_frame(frame, start)));
    // Too soon for 30 frames a second.
    EXPECT_TRUE(std::holds_alternative<NothingToSend>(
        (*sender)->offer_frame(moving_box_frame(640, 480, 1), start + 10ms)));
    // 40 ms is past the 33 ms interval, and the frame equals frame 0, the last one encoded.
    EXPECT_TRUE(std::holds_alternative<SkippedFrame>((*sender)->offer_frame(frame, start + 40ms)));
    EXPECT_TRUE(
        std::holds_alternative<Chunk>((*sender)->offer_frame(moving_box_frame(640, 480, 1), start + 80ms)));
    // The same picture for two seconds still sends a key frame for late viewers.
    auto keep = moving_box_frame(640, 480, 1);
    // Unchanged against frame 1, which was encoded at 80 ms, and no key frame is due yet.
    EXPECT_TRUE(std::holds_alternative<SkippedFrame>((*sender)->offer_frame(keep, start + 1000ms)));
    auto due = (*sender)->offer_frame(keep, start + 2100ms);
    ASSERT_TRUE(std::holds_alternative<Chunk>(due));
    auto unit = std::span<const std::uint8_t>(std::get<Chunk>(due)).subspan(chunk_header_bytes);
    EXPECT_TRUE(is_key_frame(unit));

    auto wrong = (*sender)->offer_frame(std::vector<std::uint8_t>(16), start + 3000ms);
    ASSERT_TRUE(std::holds_alternative<FrameError>(wrong));
    // 1,228,800 is 640 × 480 × 4.
    EXPECT_EQ(std::get<FrameError>(wrong).text(), "frame has 16 bytes, expected 1228800");
}

TEST(VideoStreamReceiver, HostileChunksAreSafe) {
    VideoStreamReceiver receiver;
    // A unit that claims 65,535 chunks of 2 MiB is refused before it grows past the cap.
    std::vector<std::uint8_t> big(max_chunk_bytes, 0);
    // Header: unit 1 and count 0xffff; byte 4, the low byte of the chunk index, is set for each
    // push.
    big[0] = 1;
    big[6] = big[7] = 0xff;
    // Each body is 2,097,144 bytes, so eight fit under the 16 MiB cap (16,777,152 bytes). The
    // ninth, index 8, drops the assembly, and indices 9 to 11 are then ignored as repeats of unit
    // 1.
    for (int i = 0; i < 12; ++i) {
        big[4] = static_cast<std::uint8_t>(i);
        EXPECT_TRUE(receiver.push(big).empty());
    }
    EXPECT_GE(receiver.dropped_units(), 1u);
    // Its header reads unit 0, chunk 0 of 1, so it completes at once and, not following unit 1,
    // counts as after a gap; the rest goes to the key-frame check and the decoder, and no picture
    // may result.
    std::vector<std::uint8_t> garbage = {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0x65, 1, 2, 3};
    EXPECT_TRUE(receiver.push(garbage).empty());
}

}  // namespace
}  // namespace kivo_callstream
