#pragma once

// Reassembles the screen stream's chunks (stream_chunk.h) into access units
// and decodes them. A unit that lost a chunk, or went missing whole, is
// dropped, and so is everything after it until the next key frame: a
// decoder fed a stream with holes shows smeared pictures.
//
// Thread-bound: one thread uses a receiver at a time.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/callstream/h264_decoder.h"
#include "platform/callstream/stream_chunk.h"

namespace kivo_callstream {

class VideoStreamReceiver {
public:
    // The pictures this chunk completes (none, or one), oldest first. Any
    // bytes are safe to push.
    std::vector<kivo_ui::Image> push(std::span<const std::uint8_t> chunk);

    // Units dropped so far because a chunk or a whole unit was lost, or
    // because they came while waiting for a key frame.
    std::uint64_t dropped_units() const { return m_dropped; }

private:
    void drop_assembly();

    H264Decoder m_decoder;
    struct Assembly {
        std::uint32_t unit = 0;
        std::uint16_t count = 0;
        std::uint16_t next = 0;
        std::vector<std::uint8_t> bytes;
    };
    std::optional<Assembly> m_assembly;
    std::optional<std::uint32_t> m_last_unit;
    bool m_waiting_for_key = true;
    std::uint64_t m_dropped = 0;
};

}  // namespace kivo_callstream
