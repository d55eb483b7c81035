#pragma once

// Bytes appended in chunks that never move: a growing vector would copy and
// touch fresh pages on every doubling. Past the first chunk, chunks are 2 MB
// regions that the kernel may back with huge pages, so a long history faults
// in one page per 2 MB instead of one per 4 KB. Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace crdt {

// Memory for the arenas. A huge chunk is 2 MB aligned to 2 MB and marked for
// huge pages, or ordinary memory when the system will not map one.
struct ArenaChunk {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool mapped = false;  // from mmap, else from new[]
};
constexpr std::size_t huge_chunk_size = std::size_t{2} << 20;
ArenaChunk allocate_chunk(std::size_t size, bool huge);
void free_chunk(const ArenaChunk& chunk);

class ByteArena {
public:
    ByteArena() = default;
    ~ByteArena();
    ByteArena(ByteArena&& other) noexcept;
    ByteArena& operator=(ByteArena&& other) noexcept;
    ByteArena(const ByteArena&) = delete;
    ByteArena& operator=(const ByteArena&) = delete;

    // Room for `n` bytes at an offset aligned to `align` (a power of two up
    // to 16), to be written at once; `place` names it for at(). Places fit in
    // 40 bits and stay valid for the arena's life.
    std::uint8_t* allocate(std::size_t n, std::size_t align, std::uint64_t& place);
    // Appends `a` then `b` as one piece; returns its place.
    std::uint64_t append(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
    const std::uint8_t* at(std::uint64_t place) const {
        return m_chunks[static_cast<std::size_t>(place >> offset_bits)].data + (place & offset_mask);
    }

private:
    // A chunk holds at most 2 MB, or one piece larger than that at offset 0.
    static constexpr unsigned offset_bits = 21;
    static constexpr std::uint64_t offset_mask = (std::uint64_t{1} << offset_bits) - 1;
    void add_chunk(std::size_t at_least);
    void release();

    std::vector<ArenaChunk> m_chunks;
    std::size_t m_used = 0;  // in the last chunk
};

}  // namespace crdt
