#include "platform/search/text_arena.h"

namespace kivo_search {

char* TextArena::allocate(std::size_t size) {
    if (size > m_left) {
        // A text longer than a block gets one of its own, leaving the room
        // in the current block to the texts after it.
        if (size > block_size / 4) {
            m_blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
            return m_blocks.back().get();
        }
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(block_size));
        m_free = m_blocks.back().get();
        m_left = block_size;
    }
    char* out = m_free;
    m_free += size;
    m_left -= size;
    return out;
}

}  // namespace kivo_search
