/*
 * Implements the sender pipeline: offer_frame checks the frame size, hands out pending chunks
 * first, then applies pacing, the unchanged-frame skip, encoding and cutting. next_chunk pops from
 * m_pending, which offer_frame fills in reverse.
 */
#include "platform/callstream/video_stream_sender.h"

#include <algorithm>
#include <cstring>

namespace kivo_callstream {

// The interval is one frame period: about 33.3 ms at 30 frames a second.
VideoStreamSender::VideoStreamSender(std::unique_ptr<H264Encoder> encoder, int frame_rate,
                                     std::size_t max_chunk)
    : m_encoder(std::move(encoder)),
      m_interval(
          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / frame_rate))),
      m_max_chunk(max_chunk) {}

kivo::Result<std::unique_ptr<VideoStreamSender>> VideoStreamSender::create(int width, int height,
                                                                           int frame_rate,
                                                                           std::size_t max_chunk) {
    // The chunk must leave room for payload after the 8-byte header and fit the largest media
    // payload.
    if (max_chunk <= chunk_header_bytes || max_chunk > max_chunk_bytes)
        return kivo::fail("unsupported chunk size");
    auto encoder = H264Encoder::create(width, height, frame_rate, VideoContent::Screen);
    if (!encoder) return kivo::fail(encoder.error().message);
    return std::unique_ptr<VideoStreamSender>(
        new VideoStreamSender(std::move(*encoder), frame_rate, max_chunk));
}

std::optional<Chunk> VideoStreamSender::next_chunk() {
    if (m_pending.empty()) return std::nullopt;
    Chunk chunk = std::move(m_pending.back());
    m_pending.pop_back();
    return chunk;
}

SendStep VideoStreamSender::offer_frame(std::span<const std::uint8_t> rgba, Clock::time_point now) {
    const std::size_t expected = static_cast<std::size_t>(m_encoder->width()) * m_encoder->height() * 4;
    // Checked before pending chunks, so a wrongly sized frame is reported even while a unit is
    // still being sent.
    if (rgba.size() != expected) return FrameError{FrameErrorKind::WrongSize, expected, rgba.size(), 0};
    if (auto chunk = next_chunk()) return std::move(*chunk);
    // Pacing runs from the last successful encode; skipped frames and failed encodes do not move
    // it.
    if (m_last_encoded && now - *m_last_encoded < m_interval) return NothingToSend{};

    const bool unchanged =
        m_last_frame.size() == rgba.size() && std::memcmp(m_last_frame.data(), rgba.data(), rgba.size()) == 0;
    if (unchanged && !m_encoder->key_frame_due(now)) return SkippedFrame{};

    auto unit = m_encoder->encode(rgba, now);
    if (!unit) return unit.error();
    m_last_encoded = now;
    // An unchanged frame already equals m_last_frame, so the copy is made only when the picture
    // changed.
    if (!unchanged) m_last_frame.assign(rgba.begin(), rgba.end());
    if (unit->empty()) return NothingToSend{};

    auto chunks = cut_unit(m_next_unit++, *unit, m_max_chunk);
    // The unit id is already consumed here, so a receiver sees the next unit as following a gap.
    if (chunks.empty()) return NothingToSend{};
    // Reversed so next_chunk pops from the back; chunks is non-empty here, so the dereference
    // below holds.
    std::reverse(chunks.begin(), chunks.end());
    m_pending = std::move(chunks);
    return *next_chunk();
}

}  // namespace kivo_callstream
