#pragma once

// The screen stream's own framing: each access unit is cut into chunks that
// fit one media frame, each behind an 8-byte header (little-endian):
//
//   unit id u32 | chunk index u16 | chunk count u16 | bytes of the unit
//
// Unit ids count up by one per unit (wrapping), so a receiver sees a unit
// that went missing as a gap.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kivo_callstream {

inline constexpr std::size_t chunk_header_bytes = 8;
// A chunk, header included, fits the largest media payload.
inline constexpr std::size_t max_chunk_bytes = 2097152;
// A unit larger than this is refused by the receiver before it is assembled.
inline constexpr std::size_t max_unit_bytes = 16u << 20;

struct ChunkHeader {
    std::uint32_t unit = 0;
    std::uint16_t index = 0;
    std::uint16_t count = 0;
    bool operator==(const ChunkHeader&) const = default;
};

// Chunks of at most `max_chunk` bytes each (header included); nothing when
// the unit would need more than 65,535 chunks or `max_chunk` leaves no room.
std::vector<std::vector<std::uint8_t>> cut_unit(std::uint32_t unit_id, std::span<const std::uint8_t> unit,
                                                std::size_t max_chunk = max_chunk_bytes);

// The header of a chunk, or nothing when it is too short or inconsistent
// (count 0 or index not below count).
std::optional<ChunkHeader> read_chunk_header(std::span<const std::uint8_t> chunk);

}  // namespace kivo_callstream
