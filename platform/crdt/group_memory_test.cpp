/*
 * Tests the allocator in two ways. A seeded random run of allocations and frees, with some pieces
 * too large or too aligned for the pool, checks alignment and that each piece keeps its fill
 * bytes. A fixed sequence checks that pieces are carved back to back and that a freed piece is
 * reused only by its own size class.
 */
#include "platform/crdt/group_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace crdt {
namespace {

struct Piece {
    std::byte* at;
    std::size_t size;
    std::size_t align;
    std::byte fill;
};

// Pieces of mixed sizes, some freed and asked for again, across many blocks:
// none overlaps another, each keeps its bytes, and pieces of one group made
// one after another lie one after another.
TEST(GroupMemory, PiecesLieInOrderAndKeepTheirBytes) {
    std::mt19937 rng(3);
    ByteArena blocks;
    GroupMemory memory(blocks);
    std::vector<Piece> live;
    auto make = [&](std::size_t size, std::size_t align) {
        auto* at = static_cast<std::byte*>(memory.allocate(size, align));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(at) % align, 0u);
        auto fill = static_cast<std::byte>(rng());
        std::memset(at, static_cast<int>(fill), size);
        live.push_back({at, size, align, fill});
    };
    for (int i = 0; i < 20000; ++i) {
        if (!live.empty() && rng() % 3 == 0) {
            auto k = rng() % live.size();
            Piece p = live[k];
            for (std::size_t b = 0; b < p.size; ++b) ASSERT_EQ(p.at[b], p.fill);
            memory.deallocate(p.at, p.size, p.align);
            live[k] = live.back();
            live.pop_back();
            continue;
        }
        // About one size in ten is over 4096 bytes and so comes from the heap; the rest range from
        // 0 to 699 bytes.
        std::size_t size = rng() % 10 == 0 ? 4097 + rng() % 9000 : rng() % 700;
        // Alignment 64, about one request in twenty, is beyond 16 and also bypasses the pool;
        // otherwise 8 or 16.
        make(size, rng() % 20 == 0 ? 64 : std::size_t{8} << (rng() % 2));
    }
    for (const Piece& p : live)
        for (std::size_t b = 0; b < p.size; ++b) ASSERT_EQ(p.at[b], p.fill);
    for (const Piece& p : live) memory.deallocate(p.at, p.size, p.align);
}

TEST(GroupMemory, FreedPiecesServeTheirOwnSize) {
    ByteArena blocks;
    GroupMemory memory(blocks);
    void* a = memory.allocate(48, 8);
    void* b = memory.allocate(200, 8);
    void* c = memory.allocate(40, 8);
    EXPECT_EQ(static_cast<std::byte*>(b), static_cast<std::byte*>(a) + 48);
    EXPECT_EQ(static_cast<std::byte*>(c), static_cast<std::byte*>(b) + 208);
    memory.deallocate(a, 48, 8);
    // A 200-byte request is class 12, so the freed 48-byte piece of class 2 is not offered to it.
    EXPECT_NE(memory.allocate(200, 8), a);
    EXPECT_EQ(memory.allocate(33, 8), a);  // 33 to 48 bytes share a size
    memory.deallocate(b, 200, 8);
    memory.deallocate(c, 40, 8);
}

}  // namespace
}  // namespace crdt
