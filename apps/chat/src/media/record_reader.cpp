/*
 * Media records travel as a 4-byte little-endian length followed by that many bytes.
 * `frame_record` and `encode_media_record` write this form. RecordReader rebuilds whole records
 * from stream chunks split at any point, queues them for `next`, and on a prefix above
 * max_encoded_frame_bytes keeps the error and ignores any further input.
 */
#include "apps/chat/src/media/record_reader.h"

#include <algorithm>
#include <string>

namespace chat {
namespace {

// Keeps only the low 32 bits. For example, 300 is written as 2C 01 00 00.
void put_length(std::vector<std::uint8_t>& out, std::size_t length) {
    const auto size = static_cast<std::uint32_t>(length);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
}

}  // namespace

std::vector<std::uint8_t> frame_record(std::span<const std::uint8_t> record) {
    std::vector<std::uint8_t> out;
    out.reserve(4 + record.size());
    put_length(out, record.size());
    out.insert(out.end(), record.begin(), record.end());
    return out;
}

kivo::Result<std::vector<std::uint8_t>> encode_media_record(const MediaFrame& frame) {
    std::vector<std::uint8_t> out;
    out.reserve(4 + frame_header_bytes + frame.sender.size() + frame.payload.size());
    // The prefix is computed before the frame is appended, so it equals header bytes plus sender
    // plus payload.
    put_length(out, frame_header_bytes + frame.sender.size() + frame.payload.size());
    if (auto appended = append_media_frame(out, frame); !appended)
        return kivo::fail(appended.error().message);
    return out;
}

void RecordReader::feed(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty() && !m_failed) {
        if (!m_in_record) {
            // A prefix may be split across calls; m_prefix_size counts the prefix bytes held so
            // far.
            const std::size_t take = std::min(bytes.size(), m_prefix.size() - m_prefix_size);
            std::copy_n(bytes.begin(), take, m_prefix.begin() + static_cast<std::ptrdiff_t>(m_prefix_size));
            m_prefix_size += take;
            bytes = bytes.subspan(take);
            if (m_prefix_size < m_prefix.size()) return;
            m_prefix_size = 0;
            const std::uint32_t size = std::uint32_t(m_prefix[0]) | std::uint32_t(m_prefix[1]) << 8 |
                                       std::uint32_t(m_prefix[2]) << 16 | std::uint32_t(m_prefix[3]) << 24;
            if (size > max_encoded_frame_bytes) {
                m_failed = kivo::Error{"media frame too large: " + std::to_string(size)};
                m_record = {};
                return;
            }
            // A zero-length record queues nothing and the next bytes start a new prefix.
            if (size == 0) continue;
            m_in_record = true;
            m_record_size = size;
            // Memory follows the bytes that arrive, not the length a peer
            // claims: a prefix alone must not hold 2 MiB.
        }
        // A record takes only the bytes it still lacks; any bytes left over start the next prefix
        // within the same call.
        const std::size_t take = std::min(bytes.size(), m_record_size - m_record.size());
        m_record.insert(m_record.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        bytes = bytes.subspan(take);
        if (m_record.size() == m_record_size) {
            m_ready.push_back(std::exchange(m_record, {}));
            m_in_record = false;
        }
    }
}

// Records queued before a failure are still handed out first, then the error, then an empty
// optional meaning more bytes are needed.
kivo::Result<std::optional<std::vector<std::uint8_t>>> RecordReader::next() {
    if (!m_ready.empty()) {
        std::vector<std::uint8_t> record = std::move(m_ready.front());
        m_ready.pop_front();
        return std::optional<std::vector<std::uint8_t>>(std::move(record));
    }
    if (m_failed) return kivo::Unexpected<kivo::Error>(*m_failed);
    return std::optional<std::vector<std::uint8_t>>();
}

std::optional<RecordReader::Partial> RecordReader::take_partial(std::size_t min_missing) {
    // Given only with no error, no ready records, a record in progress and at least min_missing
    // bytes still missing.
    if (m_failed || !m_ready.empty() || !m_in_record || m_record_size - m_record.size() < min_missing)
        return std::nullopt;
    const std::size_t missing = m_record_size - m_record.size();
    // Clearing m_in_record makes the next bytes fed be read as a new prefix.
    m_in_record = false;
    return Partial{std::exchange(m_record, {}), missing};
}

// Counts the prefix bytes held, the partial record and every ready record.
std::size_t RecordReader::buffered() const {
    std::size_t total = m_prefix_size + m_record.size();
    for (const auto& record : m_ready) total += record.size();
    return total;
}

}  // namespace chat
