#pragma once

// Stream record framing: each encoded frame is preceded by its length as a
// u32, little-endian. A length above the largest valid encoded frame ends
// the stream with "media frame too large: " and the length; a record of
// length 0 is skipped.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "apps/chat/src/media/media_frame.h"
#include "platform/base/result.h"

namespace chat {

// The length prefix followed by the record.
std::vector<std::uint8_t> frame_record(std::span<const std::uint8_t> record);

// The length prefix followed by the frame's encoding, built in one buffer:
// what a sender writes to its stream for one frame.
kivo::Result<std::vector<std::uint8_t>> encode_media_record(const MediaFrame& frame);

// Cuts records out of a byte stream that arrives in arbitrary pieces. Each
// record is gathered straight into a buffer of its own size, so it is copied
// once on the way in and moved on the way out.
class RecordReader {
public:
    void feed(std::span<const std::uint8_t> bytes);

    // The next complete non-empty record, nothing when more bytes are
    // needed, or the error that ends the stream. Records that were complete
    // before the error still come first. After an error the reader stays
    // failed.
    kivo::Result<std::optional<std::vector<std::uint8_t>>> next();

    // Bytes received but not yet returned, complete length prefixes aside.
    std::size_t buffered() const;

    // A record the caller may complete itself: what has arrived of it and
    // how much is missing. Offered only when no complete record waits, the
    // reader has not failed and at least `min_missing` bytes are missing;
    // the reader then expects the next length prefix.
    struct Partial {
        std::vector<std::uint8_t> head;
        std::size_t missing = 0;
    };
    std::optional<Partial> take_partial(std::size_t min_missing);

private:
    std::deque<std::vector<std::uint8_t>> m_ready;
    std::array<std::uint8_t, 4> m_prefix{};
    std::size_t m_prefix_size = 0;
    // The record being gathered once its prefix is complete.
    std::vector<std::uint8_t> m_record;
    std::size_t m_record_size = 0;
    bool m_in_record = false;
    std::optional<kivo::Error> m_failed;
};

}  // namespace chat
