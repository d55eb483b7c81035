/*
 * Allocates arena chunks, with new[] or, for 2 MiB chunks, through mmap when that succeeds, and
 * builds ByteArena on them. allocate bumps an offset in the newest chunk and opens a new chunk
 * when a piece does not fit, encoding each place as chunk index and offset. Space left at the end
 * of a chunk is abandoned.
 */
#include "platform/crdt/byte_arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace crdt {

namespace {

constexpr std::size_t first_chunk = std::size_t{64} << 10;
constexpr std::size_t huge_chunk = huge_chunk_size;

// A 2 MB region aligned to 2 MB, marked for huge pages; null when the system
// will not map one. The hint only helps: without huge pages it is ordinary
// memory.
std::uint8_t* map_huge_chunk() {
    // Maps twice the size so that a 2 MiB-aligned window lies inside, then unmaps the parts before
    // and after it. A mapping that starts 1 MiB past a boundary loses 1 MiB at each end; one that
    // starts on a boundary loses its whole second half.
    void* p = mmap(nullptr, 2 * huge_chunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    auto start = reinterpret_cast<std::uintptr_t>(p);
    auto aligned = (start + huge_chunk - 1) & ~(huge_chunk - 1);
    if (aligned > start) munmap(p, aligned - start);
    auto end = aligned + huge_chunk;
    if (start + 2 * huge_chunk > end) munmap(reinterpret_cast<void*>(end), start + 2 * huge_chunk - end);
    auto* chunk = reinterpret_cast<std::uint8_t*>(aligned);
#ifdef MADV_HUGEPAGE
    (void)madvise(chunk, huge_chunk, MADV_HUGEPAGE);
#endif
    return chunk;
}

}  // namespace

ArenaChunk allocate_chunk(std::size_t size, bool huge) {
    ArenaChunk c;
    // Only an exact 2 MiB request is mapped; a larger one-piece chunk, or a failed mapping, falls
    // back to new[], and mapped records which way free_chunk must release it.
    if (huge && size == huge_chunk) {
        c.data = map_huge_chunk();
        c.mapped = c.data != nullptr;
    }
    if (!c.data) c.data = new std::uint8_t[size];
    c.size = size;
    return c;
}

void free_chunk(const ArenaChunk& c) {
    if (c.mapped)
        munmap(c.data, c.size);
    else
        delete[] c.data;
}

ByteArena::~ByteArena() {
    release();
}

ByteArena::ByteArena(ByteArena&& other) noexcept
    : m_chunks(std::exchange(other.m_chunks, {})), m_used(std::exchange(other.m_used, 0)) {}

// Releases this arena's chunks before taking the other's; self-move does nothing.
ByteArena& ByteArena::operator=(ByteArena&& other) noexcept {
    if (this != &other) {
        release();
        m_chunks = std::exchange(other.m_chunks, {});
        m_used = std::exchange(other.m_used, 0);
    }
    return *this;
}

void ByteArena::release() {
    for (const ArenaChunk& c : m_chunks) free_chunk(c);
    m_chunks.clear();
    m_used = 0;
}

void ByteArena::add_chunk(std::size_t at_least) {
    bool first = m_chunks.empty();
    // The first chunk is 64 KiB and not huge, later ones 2 MiB; a piece larger than that gets a
    // chunk of exactly its size, which it fills by itself.
    std::size_t size = std::max(first ? first_chunk : huge_chunk, at_least);
    m_chunks.push_back(allocate_chunk(size, !first));
    m_used = 0;
}

std::uint8_t* ByteArena::allocate(std::size_t n, std::size_t align, std::uint64_t& place) {
    // Rounds up to the power-of-two alignment: m_used 13 with align 8 gives 16.
    std::size_t at = (m_used + align - 1) & ~(align - 1);
    if (m_chunks.empty() || at + n > m_chunks.back().size) {
        add_chunk(n);
        at = 0;
    }
    // The offset takes the low 21 bits and the chunk index the rest: chunk 3 at offset 16 is 3 ×
    // 2^21 + 16.
    place = (static_cast<std::uint64_t>(m_chunks.size() - 1) << offset_bits) | at;
    m_used = at + n;
    return m_chunks.back().data + at;
}

std::uint64_t ByteArena::append(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    std::uint64_t place;
    std::uint8_t* to = allocate(a.size() + b.size(), 1, place);
    // Empty spans are skipped because memcpy needs valid pointers even for zero bytes, and an
    // empty span's data may be null.
    if (!a.empty()) std::memcpy(to, a.data(), a.size());
    if (!b.empty()) std::memcpy(to + a.size(), b.data(), b.size());
    return place;
}

}  // namespace crdt
