/*
 * Keeps a list or text object's elements as a treap of runs. make_node hands out nodes from an
 * inline slot, from growing chunks or from a free list, and insert_after and adopt link them into
 * the tree. rotate_up keeps every parent's priority above its children's. Every change to a
 * visible count goes through add_up along the parent chain, so each node's subtree stays the
 * visible total below it. Lookups by visible index walk those totals, helped by a cached hint.
 * Lookups by id either scan the nodes or use an index map kept current by index_node and absorb.
 * Deleting a run may merge it with its neighbours, and the freed nodes return to the free list.
 */
#include "platform/crdt/sequence.h"

#include <limits>
#include <new>

namespace crdt {

namespace {

// Nodes in chunk `k` after the inline one: 8, 16, ... up to 1024.
std::uint32_t chunk_nodes(std::size_t k) {
    // k = 0 gives 8 and k = 7 gives 1024. Every later chunk also holds 1024, since the shift is
    // capped at 7.
    return std::uint32_t{8} << std::min<std::size_t>(k, 7);
}

}  // namespace

Sequence::~Sequence() {
    for (std::size_t k = 0; k < m_chunks.size(); ++k) {
        // Only the last chunk may be partly made, with m_chunk_used nodes; every other chunk is
        // full. Free-listed nodes sit inside these chunks, so they are destroyed here with the
        // rest.
        std::uint32_t made = k + 1 == m_chunks.size() ? m_chunk_used : chunk_nodes(k);
        SeqNode* nodes = m_chunks[k];
        for (std::uint32_t i = 0; i < made; ++i) nodes[i].~SeqNode();
        // The chunk is returned with the same size and alignment that make_node allocated it with.
        m_memory->deallocate(nodes, chunk_nodes(k) * sizeof(SeqNode), alignof(SeqNode));
    }
}

template <typename F>
void Sequence::for_each_node(F&& f) {
    // Nothing made yet means m_first_node holds no run.
    if (m_made == 0) return;
    // Nodes with a zero count are the ones absorb reset and put on the free list, so they are
    // skipped here and in the chunks below.
    if (m_first_node.count > 0) f(&m_first_node);
    for (std::size_t k = 0; k < m_chunks.size(); ++k) {
        std::uint32_t made = k + 1 == m_chunks.size() ? m_chunk_used : chunk_nodes(k);
        SeqNode* nodes = m_chunks[k];
        for (std::uint32_t i = 0; i < made; ++i)
            if (nodes[i].count > 0) f(&nodes[i]);
    }
}

// Example: with the hint at a node of 5 visible elements starting at index 10, index 12 returns
// that node and offset 2 without walking the tree.
std::pair<SeqNode*, std::uint32_t> Sequence::find_visible(std::uint64_t index) const {
    if (m_hint && index >= m_hint_start && index - m_hint_start < m_hint->visible())
        return {m_hint, static_cast<std::uint32_t>(index - m_hint_start)};
    const std::uint64_t wanted = index;
    SeqNode* n = m_root;
    while (n) {
        auto l = sub(n->left);
        // The element lies in the left subtree when index is below that subtree's visible count.
        // Otherwise those elements are skipped, then this node's own.
        if (index < l) {
            n = n->left;
            continue;
        }
        index -= l;
        if (index < n->visible()) {
            m_hint = n;
            // wanted - index is the index of this node's first visible element, kept for the next
            // call.
            m_hint_start = wanted - index;
            return {n, static_cast<std::uint32_t>(index)};
        }
        index -= n->visible();
        n = n->right;
    }
    // Reached only when index >= visible().
    return {nullptr, 0};
}

void Sequence::index_node(SeqNode* node) {
    if (m_index) (*m_index)[{node->actor, node->counter}] = node;
}

std::pair<SeqNode*, std::uint32_t> Sequence::find_id(std::uint32_t actor, std::uint64_t counter) {
    // A few runs are found faster by looking at each than through an index.
    if (!m_index && m_made <= 8) {
        SeqNode* found = nullptr;
        for_each_node([&](SeqNode* n) {
            // A match means counter lies in [n->counter, n->counter + count) for the same actor.
            if (n->actor == actor && counter >= n->counter && counter < n->counter + n->count) found = n;
        });
        if (!found) return {nullptr, 0};
        return {found, static_cast<std::uint32_t>(counter - found->counter)};
    }
    if (!m_index) {
        // The map is built once from every live node. After that, index_node adds new nodes,
        // absorb removes joined ones and adopt drops the whole map.
        m_index = std::make_unique<std::map<std::pair<std::uint32_t, std::uint64_t>, SeqNode*>>();
        for_each_node([&](SeqNode* n) { (*m_index)[{n->actor, n->counter}] = n; });
    }
    // upper_bound followed by one step back gives the run with the greatest (actor, first counter)
    // not above the key. Example: with runs (0, 1) of 5 and (0, 9) of 2, looking up (0, 4) lands
    // on (0, 1) with offset 3.
    auto it = m_index->upper_bound({actor, counter});
    if (it == m_index->begin()) return {nullptr, 0};
    --it;
    SeqNode* n = it->second;
    // The run found may belong to a lower actor or end before counter; either way no element has
    // that id.
    if (n->actor != actor || counter >= n->counter + n->count) return {nullptr, 0};
    return {n, static_cast<std::uint32_t>(counter - n->counter)};
}

std::uint64_t Sequence::visible_before(const SeqNode* node) const {
    // Starts with what lies left of the node in its own subtree, then climbs. Every ancestor
    // reached from its right side adds its own visible elements and its left subtree.
    std::uint64_t before = sub(node->left);
    for (const SeqNode* n = node; n->parent; n = n->parent)
        if (n == n->parent->right) before += sub(n->parent->left) + n->parent->visible();
    return before;
}

std::string_view Sequence::text() const {
    if (!m_root || m_root->subtree == 0) return {};
    // All visible elements sit in the root and deleted runs hold no text, so the root's text is
    // the whole text and no copy is needed.
    if (m_root->visible() == m_root->subtree) return m_root->text;
    if (!m_joined) {
        auto joined = std::make_unique<std::string>();
        // An in-order walk that skips deleted runs.
        for (SeqNode* n = first(); n; n = next(n))
            if (!n->deleted) joined->append(n->text);
        m_joined = std::move(joined);
    }
    return *m_joined;
}

SeqNode* Sequence::first() const {
    SeqNode* n = m_root;
    while (n && n->left) n = n->left;
    return n;
}

SeqNode* Sequence::next(const SeqNode* node) {
    // The successor is the leftmost node of the right subtree, or else the first ancestor reached
    // from a left child. It is null after the last node.
    if (node->right) {
        SeqNode* n = node->right;
        while (n->left) n = n->left;
        return n;
    }
    while (node->parent && node == node->parent->right) node = node->parent;
    return node->parent;
}

SeqNode* Sequence::prev(const SeqNode* node) {
    // This mirrors next: the rightmost node of the left subtree, or else the first ancestor
    // reached from a right child.
    if (node->left) {
        SeqNode* n = node->left;
        while (n->right) n = n->right;
        return n;
    }
    while (node->parent && node == node->parent->left) node = node->parent;
    return node->parent;
}

SeqNode* Sequence::make_node(std::uint32_t actor, std::uint64_t counter) {
    SeqNode* made;
    // Free nodes are chained through right, so right is cleared before the node is reused.
    if (m_free) {
        made = m_free;
        m_free = made->right;
        made->right = nullptr;
    } else if (m_made == 0) {
        made = &m_first_node;
        ++m_made;
    } else {
        // A new chunk is needed when none exists yet or the last one is full. Its size comes from
        // the chunk count before the push.
        if (m_chunks.empty() || m_chunk_used == chunk_nodes(m_chunks.size() - 1)) {
            auto bytes = chunk_nodes(m_chunks.size()) * sizeof(SeqNode);
            m_chunks.push_back(static_cast<SeqNode*>(m_memory->allocate(bytes, alignof(SeqNode))));
            m_chunk_used = 0;
        }
        // Constructed in place; the destructor destroys it explicitly.
        made = new (m_chunks.back() + m_chunk_used) SeqNode(m_memory);
        ++m_chunk_used;
        ++m_made;
    }
    ++m_live;
    SeqNode& n = *made;
    n.actor = actor;
    n.counter = counter;
    // xorshift: deterministic shapes make runs reproducible.
    m_rng ^= m_rng << 13;
    m_rng ^= m_rng >> 17;
    m_rng ^= m_rng << 5;
    n.priority = m_rng;
    return &n;
}

std::size_t Sequence::byte_offset(const SeqNode* node, std::uint32_t char_offset) {
    std::string_view s = node->text;
    // Byte and character counts agree only when every character is one byte, so the character
    // offset is the byte offset.
    if (s.size() == node->count) return std::min<std::size_t>(char_offset, s.size());  // one byte a character
    std::size_t i = 0;
    while (char_offset > 0 && i < s.size()) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        --char_offset;
    }
    return i;
}

SeqNode* Sequence::split(SeqNode* node, std::uint32_t offset) {
    // The hinted node may lose elements here.
    m_hint = nullptr;
    // The tail's ids follow on from the kept part. Example: splitting the run 10..14 at offset 2
    // gives 10..11 and 12..14.
    SeqNode* tail = make_node(node->actor, node->counter + offset);
    tail->deleted = node->deleted;
    tail->count = node->count - offset;
    if (m_text) {
        auto b = byte_offset(node, offset);
        tail->text.assign(node->text, b);
        node->text.resize(b);
    } else {
        tail->items.assign(std::make_move_iterator(node->items.begin() + offset),
                           std::make_move_iterator(node->items.end()));
        node->items.resize(offset);
    }
    // The tail's visible elements leave node and its ancestors here. insert_after adds them back
    // along the tail's own path.
    std::int64_t moved = node->deleted ? 0 : static_cast<std::int64_t>(tail->count);
    node->count = offset;
    add_up(node, -moved);
    insert_after(node, tail);
    return tail;
}

void Sequence::adopt(const std::vector<SeqNode*>& order) {
    m_joined.reset();
    m_hint = nullptr;
    // A Cartesian tree by priority, built along the order with a stack
    // holding its right spine. A node leaves the stack only once both of its
    // subtrees are final, so its count is taken then.
    auto finish = [](SeqNode* n) { n->subtree = sub(n->left) + sub(n->right) + n->visible(); };
    std::vector<SeqNode*> spine;
    for (SeqNode* n : order) {
        n->left = n->right = n->parent = nullptr;
        SeqNode* last = nullptr;
        // Nodes of lower priority than n are popped. The last one popped, the highest of them,
        // becomes n's left child, which keeps both heap order and document order.
        while (!spine.empty() && spine.back()->priority < n->priority) {
            last = spine.back();
            spine.pop_back();
            finish(last);
        }
        n->left = last;
        if (last) last->parent = n;
        if (!spine.empty()) {
            spine.back()->right = n;
            n->parent = spine.back();
        }
        spine.push_back(n);
    }
    // The nodes left on the spine are finished from its deepest end upward, so each child's count
    // is final before its parent's.
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) finish(*it);
    // The bottom of the spine has the highest priority, so it is the root.
    m_root = spine.empty() ? nullptr : spine.front();
    if (m_index) {
        // The index is dropped rather than patched; find_id rebuilds it from the new nodes when it
        // is next needed.
        m_index.reset();
    }
}

void Sequence::insert_after(SeqNode* after, SeqNode* node) {
    m_joined.reset();
    m_hint = nullptr;
    node->left = node->right = nullptr;
    node->subtree = node->visible();
    index_node(node);
    if (!m_root) {
        m_root = node;
        node->parent = nullptr;
        return;
    }
    SeqNode* p;
    // The new node goes where an in-order successor of after would be: as the leftmost node
    // overall, as after's right child, or as the left child of the leftmost node in after's right
    // subtree.
    if (!after) {
        p = m_root;
        while (p->left) p = p->left;
        p->left = node;
    } else if (!after->right) {
        p = after;
        p->right = node;
    } else {
        p = after->right;
        while (p->left) p = p->left;
        p->left = node;
    }
    node->parent = p;
    // The new elements count in every ancestor. The rotations that follow keep the totals of the
    // nodes above each rotated pair.
    add_up(p, static_cast<std::int64_t>(node->visible()));
    while (node->parent && node->priority > node->parent->priority) rotate_up(node);
}

void Sequence::extend(SeqNode* node, std::string_view text, std::uint32_t chars) {
    m_joined.reset();
    // Appending leaves the hint's first index where it was, so a hint on this node stays valid and
    // covers the new elements as well.
    if (node != m_hint) m_hint = nullptr;
    node->text.append(text);
    node->count += chars;
    if (!node->deleted) add_up(node, chars);
}

void Sequence::extend(SeqNode* node, ListItem item) {
    m_joined.reset();
    if (node != m_hint) m_hint = nullptr;
    node->items.push_back(std::move(item));
    node->count += 1;
    if (!node->deleted) add_up(node, 1);
}

void Sequence::set_deleted(SeqNode* node) {
    m_joined.reset();
    m_hint = nullptr;
    // Deleting a run twice changes nothing but the caches cleared above.
    if (node->deleted) return;
    node->deleted = true;
    // Swapping with a fresh string releases the characters' buffer, which clearing alone might
    // keep.
    if (m_text) std::pmr::string(m_memory).swap(node->text);
    // subtree counts visible elements only, so the whole run leaves every ancestor.
    add_up(node, -static_cast<std::int64_t>(node->count));
    // The following run is joined first, because joining into the preceding run frees node, after
    // which next(node) could no longer be taken.
    if (SeqNode* after = next(node); after && joins(node, after)) absorb(node, after);
    if (SeqNode* before = prev(node); before && joins(before, node)) absorb(before, node);
}

bool Sequence::joins(const SeqNode* a, const SeqNode* b) {
    return a->deleted && b->deleted && a->actor == b->actor && a->counter + a->count == b->counter &&
           std::uint64_t{a->count} + b->count <= std::numeric_limits<std::uint32_t>::max();
}

void Sequence::absorb(SeqNode* a, SeqNode* b) {
    // Deleted text runs hold no characters, so only list items need moving.
    if (!m_text)
        a->items.insert(a->items.end(), std::make_move_iterator(b->items.begin()),
                        std::make_move_iterator(b->items.end()));
    // Both runs are deleted, so no visible total changes and the subtree counts stay as they are.
    a->count += b->count;
    if (m_index) m_index->erase({b->actor, b->counter});
    unlink(b);
    *b = SeqNode(m_memory);
    b->right = m_free;
    m_free = b;
    --m_live;
}

// Takes a node that shows nothing out of the tree: it is rotated down until
// it has at most one child, which then takes its place. Counts above stay
// right, as the node added nothing to them.
void Sequence::unlink(SeqNode* node) {
    // Each time, the child with the higher priority rises, which keeps heap order while node
    // sinks.
    while (node->left && node->right)
        rotate_up(node->left->priority > node->right->priority ? node->left : node->right);
    SeqNode* child = node->left ? node->left : node->right;
    SeqNode* parent = node->parent;
    if (child) child->parent = parent;
    if (!parent)
        m_root = child;
    else if (parent->left == node)
        parent->left = child;
    else
        parent->right = child;
}

void Sequence::add_up(SeqNode* from, std::int64_t delta) {
    if (delta == 0) return;
    for (SeqNode* n = from; n; n = n->parent)
        n->subtree = static_cast<std::uint64_t>(static_cast<std::int64_t>(n->subtree) + delta);
}

void Sequence::rotate_up(SeqNode* x) {
    SeqNode* p = x->parent;
    SeqNode* g = p->parent;
    if (x == p->left) {
        p->left = x->right;
        if (x->right) x->right->parent = p;
        x->right = p;
    } else {
        p->right = x->left;
        if (x->left) x->left->parent = p;
        x->left = p;
    }
    p->parent = x;
    x->parent = g;
    if (!g)
        m_root = x;
    else if (g->left == p)
        g->left = x;
    else
        g->right = x;
    // p is now x's child, so its count is taken first. Nodes above x keep theirs, because the
    // pair's total is unchanged.
    p->subtree = sub(p->left) + sub(p->right) + p->visible();
    x->subtree = sub(x->left) + sub(x->right) + x->visible();
}

}  // namespace crdt
