#include "platform/crdt/byte_arena.h"

#include <gtest/gtest.h>

#include <random>

namespace crdt {
namespace {

// Pieces of every size, across the small first chunk, the 2 MB chunks and a
// piece larger than a chunk, read back after the arena has grown and moved.
TEST(ByteArena, PiecesStayWhereTheyWereAppended) {
    std::mt19937 rng(5);
    ByteArena arena;
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> pieces;
    std::size_t total = 0;
    for (int i = 0; total < (std::size_t{5} << 20); ++i) {
        std::size_t n = i == 300 ? (std::size_t{3} << 20) : rng() % 3000;
        std::vector<std::uint8_t> bytes(n);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        std::size_t split = n ? rng() % n : 0;
        std::span<const std::uint8_t> all(bytes);
        pieces.emplace_back(arena.append(all.first(split), all.subspan(split)), std::move(bytes));
        total += n;
    }
    // Aligned room, as records take for their dependency indices.
    for (std::size_t align : {4u, 8u, 16u}) {
        std::uint64_t place;
        std::uint8_t* to = arena.allocate(3, align, place);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(to) % align, 0u);
        EXPECT_EQ(arena.at(place), to);
        EXPECT_LT(place, std::uint64_t{1} << 40);
    }
    ByteArena moved = std::move(arena);
    for (const auto& [place, bytes] : pieces)
        ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), moved.at(place))) << bytes.size();
}

}  // namespace
}  // namespace crdt
