/*
 * Hands out small pieces by bumping a pointer through blocks taken from the arena and reuses freed
 * pieces through one free list per size class. Requests too large or too aligned for pooling go to
 * the heap resource instead.
 */
#include "platform/crdt/group_memory.h"

#include <algorithm>
#include <new>

namespace crdt {

void* GroupMemory::do_allocate(std::size_t bytes, std::size_t align) {
    if (!pooled(bytes, align)) return std::pmr::new_delete_resource()->allocate(bytes, align);
    auto c = size_class(bytes);
    if (FreePiece* p = m_free[c]) {
        m_free[c] = p->next;
        return p;
    }
    // Class c covers up to (c + 1) * 16 bytes, so a 200-byte request is class 12 and takes 208.
    std::size_t size = (c + 1) * grain;
    if (static_cast<std::size_t>(m_end - m_next) < size) {
        std::uint64_t place;
        m_next = reinterpret_cast<std::byte*>(m_blocks.allocate(m_block, grain, place));
        m_end = m_next + m_block;
        m_block = std::min(m_block * 2, largest_block);
    }
    void* p = m_next;
    m_next += size;
    return p;
}

void GroupMemory::do_deallocate(void* p, std::size_t bytes, std::size_t align) {
    if (!pooled(bytes, align)) return std::pmr::new_delete_resource()->deallocate(p, bytes, align);
    auto c = size_class(bytes);
    m_free[c] = new (p) FreePiece{m_free[c]};
}

}  // namespace crdt
