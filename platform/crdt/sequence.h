#pragma once

// The element order of one list or text object: a treap of runs in document
// order, each node holding elements of one actor with consecutive counters,
// all visible or all deleted. Only the order matters: a run typed in one go
// is one node, and so are deleted runs that met. Every node keeps the number
// of visible elements in its subtree, so finding the element at a visible
// index, and the index of a node, take O(log n) expected time. Deleted
// elements stay as tombstones: concurrent inserts may refer to them.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <utility>
#include <vector>

#include "platform/crdt/types.h"

namespace crdt {

// A list element's value: a scalar, or an object whose id is the element's id.
struct ListItem {
    Scalar scalar;
    std::int8_t object = -1;  // ObjType when >= 0
    std::uint32_t slot = 0;   // the object's place in the document's object table
};

struct SeqNode {
    explicit SeqNode(std::pmr::memory_resource* memory) : text(memory), items(memory) {}

    SeqNode* left = nullptr;
    SeqNode* right = nullptr;
    SeqNode* parent = nullptr;
    std::uint64_t counter = 0;  // id of the first element
    std::uint64_t subtree = 0;  // visible elements in this subtree
    std::uint32_t actor = 0;    // document-local actor index
    std::uint32_t priority = 0;
    std::uint32_t count = 0;  // elements in this run
    bool deleted = false;
    std::pmr::string text;             // text objects: the run's characters, UTF-8
    std::pmr::vector<ListItem> items;  // lists: one per element

    std::uint64_t visible() const { return deleted ? 0 : count; }
};

// A sequence takes the memory for its nodes, their characters and their
// elements from the resource it is given, which must outlive it.
class Sequence {
public:
    explicit Sequence(bool is_text, std::pmr::memory_resource* memory = std::pmr::new_delete_resource())
        : m_text(is_text), m_memory(memory), m_first_node(memory) {}
    ~Sequence();
    Sequence(const Sequence&) = delete;
    Sequence& operator=(const Sequence&) = delete;

    bool is_text() const { return m_text; }
    std::pmr::memory_resource* memory() const { return m_memory; }
    // Text sequences: the visible characters. A view into the only visible
    // run, or into a copy joined on first need and dropped on every change.
    std::string_view text() const;
    std::uint64_t visible() const { return m_root ? m_root->subtree : 0; }
    std::size_t node_count() const { return m_live; }

    // The node holding the visible element at `index` and the element's
    // offset in it; index must be < visible().
    std::pair<SeqNode*, std::uint32_t> find_visible(std::uint64_t index) const;
    // The node holding element (actor, counter), or null.
    std::pair<SeqNode*, std::uint32_t> find_id(std::uint32_t actor, std::uint64_t counter);
    std::uint64_t visible_before(const SeqNode* node) const;

    SeqNode* first() const;
    static SeqNode* next(const SeqNode* node);
    static SeqNode* prev(const SeqNode* node);

    // A new, unlinked node owned by this sequence.
    SeqNode* make_node(std::uint32_t actor, std::uint64_t counter);
    // Keeps elements [0, offset) in `node`; the rest move to a new node right
    // after it, which is returned. offset must be in (0, count).
    SeqNode* split(SeqNode* node, std::uint32_t offset);
    // Makes `order` (nodes from make_node, in document order) the whole
    // sequence, in O(n).
    void adopt(const std::vector<SeqNode*>& order);
    // Links `node` right after `after` (at the very start when null).
    void insert_after(SeqNode* after, SeqNode* node);
    // Appends elements to a run already in the tree.
    void extend(SeqNode* node, std::string_view text, std::uint32_t chars);
    void extend(SeqNode* node, ListItem item);
    // Deleted runs keep their ids but drop their characters: nothing reads
    // them again. A deleted run joins the deleted runs beside it whose ids
    // follow on, so backspacing through a word leaves one node, not one per
    // character: `node` may be gone afterwards and must not be used again.
    void set_deleted(SeqNode* node);

    // Byte offset in `node->text` of the character at `char_offset`.
    static std::size_t byte_offset(const SeqNode* node, std::uint32_t char_offset);

private:
    void add_up(SeqNode* from, std::int64_t delta);
    void rotate_up(SeqNode* x);
    static std::uint64_t sub(const SeqNode* n) { return n ? n->subtree : 0; }
    void index_node(SeqNode* node);
    // Whether `b` can join `a`, the deleted run right before it.
    static bool joins(const SeqNode* a, const SeqNode* b);
    // Moves the elements of `b` to the end of `a` and unlinks `b`.
    void absorb(SeqNode* a, SeqNode* b);
    void unlink(SeqNode* node);
    template <typename F>
    void for_each_node(F&& f);

    bool m_text;
    std::pmr::memory_resource* m_memory;
    SeqNode* m_root = nullptr;
    // The node find_visible found last and the index of its first visible
    // element: typing on looks there first. Dropped by every change but
    // extending that node, which leaves its first index where it was.
    mutable SeqNode* m_hint = nullptr;
    mutable std::uint64_t m_hint_start = 0;
    // Nodes live in chunks that never move: the first inline (most sequences
    // hold one run), then chunks that double in size. Nodes unlinked by a
    // join wait in a free list (chained through `right`).
    SeqNode m_first_node;
    std::vector<SeqNode*> m_chunks;
    std::uint32_t m_chunk_used = 0;  // nodes made in the last chunk
    std::uint32_t m_made = 0;        // nodes ever made, the free ones included
    std::uint32_t m_live = 0;
    SeqNode* m_free = nullptr;
    std::uint32_t m_rng = 0x9E3779B9u;
    mutable std::unique_ptr<std::string> m_joined;
    // (actor, first counter) -> node; built on the first lookup by id.
    std::unique_ptr<std::map<std::pair<std::uint32_t, std::uint64_t>, SeqNode*>> m_index;
};

}  // namespace crdt
