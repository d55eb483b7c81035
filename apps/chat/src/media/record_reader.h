#pragma once

// Stream record framing: each encoded frame is preceded by its length as a
// u32, little-endian. A length above the largest valid encoded frame ends
// the stream with "media frame too large: " and the length; a record of
// length 0 is skipped.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/base/result.h"

namespace chat {

// The length prefix followed by the record.
std::vector<std::uint8_t> frame_record(std::span<const std::uint8_t> record);

// Cuts records out of a byte stream that arrives in arbitrary pieces.
class RecordReader {
public:
    void feed(std::span<const std::uint8_t> bytes);

    // The next complete non-empty record, nothing when more bytes are
    // needed, or the error that ends the stream. After an error the reader
    // stays failed.
    kivo::Result<std::optional<std::vector<std::uint8_t>>> next();

    // Bytes received but not yet returned.
    std::size_t buffered() const { return m_buffer.size() - m_pos; }

private:
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_pos = 0;
    std::optional<kivo::Error> m_failed;
};

}  // namespace chat
