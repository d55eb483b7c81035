/*
 * Splits an access unit into chunks of at most max_chunk bytes. Each chunk starts with a
 * little-endian header holding the 32-bit unit id, then the 16-bit chunk index and the 16-bit
 * chunk count. read_chunk_header parses that header back and rejects any header that cut_unit
 * could not have written.
 */
#include "platform/callstream/stream_chunk.h"

#include <algorithm>

namespace kivo_callstream {
namespace {

// Low byte first, matching the little-endian reads in read_chunk_header.
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

}  // namespace

std::vector<std::vector<std::uint8_t>> cut_unit(std::uint32_t unit_id, std::span<const std::uint8_t> unit,
                                                std::size_t max_chunk) {
    // A limit that leaves no room for payload yields no chunks.
    if (max_chunk <= chunk_header_bytes) return {};
    const std::size_t room = max_chunk - chunk_header_bytes;
    // Ceiling division, with a minimum of one. For example, 2500 bytes with room for 1000 give
    // chunks of 1000, 1000 and 500, and an empty unit gives a single header-only chunk.
    const std::size_t count = std::max<std::size_t>(1, (unit.size() + room - 1) / room);
    // The count has to fit its 16-bit field; a unit that would need more yields no chunks at all.
    if (count > 0xffff) return {};
    std::vector<std::vector<std::uint8_t>> chunks;
    chunks.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t begin = i * room;
        const std::size_t end = std::min(unit.size(), begin + room);
        std::vector<std::uint8_t> chunk;
        chunk.reserve(chunk_header_bytes + (end - begin));
        for (int shift = 0; shift < 32; shift += 8)
            chunk.push_back(static_cast<std::uint8_t>(unit_id >> shift));
        put16(chunk, static_cast<std::uint16_t>(i));
        put16(chunk, static_cast<std::uint16_t>(count));
        chunk.insert(chunk.end(), unit.begin() + begin, unit.begin() + end);
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

std::optional<ChunkHeader> read_chunk_header(std::span<const std::uint8_t> chunk) {
    if (chunk.size() < chunk_header_bytes) return std::nullopt;
    ChunkHeader h;
    h.unit = static_cast<std::uint32_t>(chunk[0]) | static_cast<std::uint32_t>(chunk[1]) << 8 |
             static_cast<std::uint32_t>(chunk[2]) << 16 | static_cast<std::uint32_t>(chunk[3]) << 24;
    h.index = static_cast<std::uint16_t>(chunk[4] | chunk[5] << 8);
    h.count = static_cast<std::uint16_t>(chunk[6] | chunk[7] << 8);
    // A zero count, or an index not below the count, is refused.
    if (h.count == 0 || h.index >= h.count) return std::nullopt;
    return h;
}

}  // namespace kivo_callstream
