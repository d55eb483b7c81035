#pragma once

// Append-only storage for the many short texts of a large catalog.
//
// Texts go into blocks that never move, so a view of a stored text stays
// valid for the arena's life and storing never copies what was stored
// before (a growing vector of strings would copy everything now and then,
// and pay a heap allocation and a string header per text). Nothing is ever
// freed before the arena goes.

#include <cstddef>
#include <memory>
#include <vector>

namespace kivo_search {

class TextArena {
public:
    // `size` bytes of fresh storage, contiguous.
    char* allocate(std::size_t size);

private:
    static constexpr std::size_t block_size = 64 * 1024;

    std::vector<std::unique_ptr<char[]>> m_blocks;
    char* m_free = nullptr;  // in the newest full-size block
    std::size_t m_left = 0;
};

}  // namespace kivo_search
