#pragma once

// Turns a stream of raw RGBA screen frames into chunks to send. It paces
// itself to the frame rate, skips frames identical to the last one it
// encoded (unless a key frame is due, so late viewers still get a picture
// within two seconds), and cuts each access unit into chunks (stream_chunk.h)
// that each fit one media frame.
//
// Thread-bound: one thread uses a sender at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "platform/base/result.h"
#include "platform/callstream/frame_error.h"
#include "platform/callstream/h264_encoder.h"
#include "platform/callstream/stream_chunk.h"

namespace kivo_callstream {

// Too soon after the last encoded frame, or the encoder produced nothing.
struct NothingToSend {
    bool operator==(const NothingToSend&) const = default;
};
// The frame is the same as the last one encoded.
struct SkippedFrame {
    bool operator==(const SkippedFrame&) const = default;
};
using Chunk = std::vector<std::uint8_t>;
using SendStep = std::variant<Chunk, NothingToSend, SkippedFrame, FrameError>;

class VideoStreamSender {
public:
    static kivo::Result<std::unique_ptr<VideoStreamSender>> create(int width, int height, int frame_rate,
                                                                   std::size_t max_chunk = max_chunk_bytes);

    // Offers the newest frame (width × height × 4 bytes). While chunks of the
    // last unit wait, the next of them is returned and the frame is dropped.
    SendStep offer_frame(std::span<const std::uint8_t> rgba, Clock::time_point now);
    // The remaining chunks of the last unit, one at a time, so a caller can
    // send a whole unit in one go.
    std::optional<Chunk> next_chunk();

private:
    VideoStreamSender(std::unique_ptr<H264Encoder> encoder, int frame_rate, std::size_t max_chunk);

    std::unique_ptr<H264Encoder> m_encoder;
    Clock::duration m_interval;
    std::size_t m_max_chunk;
    std::optional<Clock::time_point> m_last_encoded;
    std::vector<std::uint8_t> m_last_frame;
    std::vector<Chunk> m_pending;  // in reverse order, so the next is at the back
    std::uint32_t m_next_unit = 0;
};

}  // namespace kivo_callstream
