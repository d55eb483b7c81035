#pragma once

// The memory of one group of objects. Pieces are carved in order from blocks
// of the document's arena, so what is made together lies together in memory
// and is read back in order: a record's object, entries and characters sit
// side by side, where the standard pool resource would keep each size in a
// pool of its own. A freed piece waits, by size, for the next request of
// that size. Pieces over 4 KB, or aligned beyond 16 bytes, come
// from the heap. Blocks go back only with the arena. Not thread-safe.

#include <array>
#include <cstddef>
#include <memory_resource>

#include "platform/crdt/byte_arena.h"

namespace crdt {

class GroupMemory final : public std::pmr::memory_resource {
public:
    explicit GroupMemory(ByteArena& blocks) : m_blocks(blocks) {}
    GroupMemory(const GroupMemory&) = delete;
    GroupMemory& operator=(const GroupMemory&) = delete;

private:
    static constexpr std::size_t grain = 16;
    static constexpr std::size_t largest = 4096;
    static constexpr std::size_t first_block = 4096;  // a small list costs little
    static constexpr std::size_t largest_block = 65536;

    void* do_allocate(std::size_t bytes, std::size_t align) override;
    void do_deallocate(void* p, std::size_t bytes, std::size_t align) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }
    static bool pooled(std::size_t bytes, std::size_t align) { return bytes <= largest && align <= grain; }
    static std::size_t size_class(std::size_t bytes) { return bytes == 0 ? 0 : (bytes - 1) / grain; }

    ByteArena& m_blocks;
    std::byte* m_next = nullptr;
    std::byte* m_end = nullptr;
    std::size_t m_block = first_block;  // the size of the next block
    struct FreePiece {
        FreePiece* next;
    };
    std::array<FreePiece*, largest / grain> m_free{};
};

}  // namespace crdt
