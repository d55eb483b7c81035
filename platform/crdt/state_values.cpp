// What the history coding of a snapshot asks of the saved state: values and
// characters the state holds already, and where it predicts an operation's
// reference and kind.

#include <algorithm>

#include "platform/crdt/snapshot_codec.h"

namespace crdt {

// Scans the entries that find_range gives for `key` and returns the scalar of the entry written by
// operation `id`. The entry must hold a scalar, not an object (object < 0), and its actor index is
// compared through state->actors. Returns null when the object is unknown or not a map, or when no
// entry matches. The pointer refers into the state.
const Scalar* StateValues::put_value(const ObjId& obj, std::string_view key, const OpId& id) const {
    Object* o = find(obj);
    if (!o || o->type != ObjType::Map) return nullptr;
    auto [lo, hi] = state->find_range(*o, key);
    for (auto i = lo; i < hi; ++i) {
        const MapEntry& e = o->entries[i];
        if (e.object < 0 && e.counter == id.counter && state->actors[e.actor] == id.actor) return &e.scalar;
    }
    return nullptr;
}

// Appends the UTF-8 text of characters first .. first+count-1 written by `actor`, one node run at
// a time. Returns false when the object is not text, the actor is unknown, or any character is
// missing or deleted. When it returns false, `out` may already hold the characters read before the
// failing one.
bool StateValues::visible_text(const ObjId& obj, const ActorId& actor, std::uint64_t first,
                               std::uint64_t count, std::string& out) const {
    Object* o = find(obj);
    auto a = find(actor);
    if (!o || o->type != ObjType::Text || !o->seq || !a) return false;
    std::uint64_t c = first, end = first + count;
    while (c < end) {
        auto [node, off] = o->seq->find_id(*a, c);
        if (!node || node->deleted) return false;
        // Takes the rest of the node's run but no more than is still wanted. Example: a node
        // covering counters 10..14 with first = 12 and count = 5 gives off = 2 and take = min(3,
        // 5) = 3. Characters 12..14 are appended, and the loop then looks up counter 15.
        std::uint64_t take = std::min<std::uint64_t>(node->count - off, end - c);
        // Characters in node->text vary in byte width, so character offsets are turned into byte
        // offsets before slicing.
        auto from = Sequence::byte_offset(node, off);
        auto to = Sequence::byte_offset(node, static_cast<std::uint32_t>(off + take));
        out.append(node->text, from, to - from);
        c += take;
    }
    return true;
}

namespace {

// The part of the characters (actor, first ..) of a text that one node of
// the state covers: shown when `node` is set, else `count` characters the
// state does not show.
struct TextSegment {
    const SeqNode* node = nullptr;
    std::uint32_t offset = 0;
    // Defaults to 1 so that a character the state cannot place still moves a caller's walk forward
    // by one.
    std::uint64_t count = 1;
};

// Returns the run of characters from `counter` onward, capped at `left`. A deleted node gives a
// null node with the run's length. An unknown object, a missing actor or an unfound id gives the
// default segment: hidden, one character.
TextSegment text_segment(Object* o, std::optional<std::uint32_t> actor, std::uint64_t counter,
                         std::uint64_t left) {
    if (!o || o->type != ObjType::Text || !o->seq || !actor) return {};
    auto [node, off] = o->seq->find_id(*actor, counter);
    if (!node) return {};
    std::uint64_t take = std::min<std::uint64_t>(node->count - off, left);
    if (node->deleted) return {nullptr, 0, take};
    return {node, off, take};
}

// In-order predecessor in the node tree. This is the rightmost node of the left subtree, or else
// the first ancestor reached from a right child. It is null at the first node, and deleted nodes
// are not skipped.
SeqNode* previous(SeqNode* node) {
    if (node->left) {
        node = node->left;
        while (node->right) node = node->right;
        return node;
    }
    while (node->parent && node == node->parent->left) node = node->parent;
    return node->parent;
}

}  // namespace

// Keeps a small ring of recent lookups, replaced round robin; failed lookups are not stored. Empty
// slots hold a default ObjId, which equals the root, so the f.object test keeps them from
// answering for the root.
Object* StateValues::find(const ObjId& obj) const {
    for (const auto& f : m_found)
        if (f.object && f.id == obj) return f.object;
    Object* o = state->object(obj);
    if (o) {
        m_found[m_found_next] = {obj, o};
        m_found_next = (m_found_next + 1) % m_found.size();
    }
    return o;
}

// Caches one actor. It looks the actor up again when the actor changes or when the last lookup
// failed, so a failure is not cached.
std::optional<std::uint32_t> StateValues::find(const ActorId& actor) const {
    if (actor != m_actor || !m_actor_index) {
        m_actor = actor;
        m_actor_index = state->find_actor(actor);
    }
    return m_actor_index;
}

// Returns the element just before (actor, counter) in sequence order, deleted elements included.
// Inside a run this is counter-1 of the same actor. At the start of a run it is the last element
// of the previous node. Example: the previous node covers 3..5 of actor Y, which gives {5, Y}. An
// element with no predecessor gives an empty OpId. A map, a missing sequence, an unknown actor or
// an unfound element gives nullopt.
std::optional<OpId> StateValues::predecessor(const ObjId& obj, const ActorId& actor,
                                             std::uint64_t counter) const {
    Object* o = find(obj);
    auto a = find(actor);
    if (!o || o->type == ObjType::Map || !o->seq || !a) return std::nullopt;
    auto [node, off] = o->seq->find_id(*a, counter);
    if (!node) return std::nullopt;
    if (off > 0) return OpId{counter - 1, actor};
    SeqNode* before = previous(node);
    if (!before) return OpId{};
    return OpId{before->counter + before->count - 1, state->actors[before->actor]};
}

// Guesses the kind of the operation from the state. A map or an unknown object gives Put. An
// element absent from the sequence gives DeleteSeq. Text gives InsertText. A list element holding
// an object gives InsertObject, and any other list element gives Insert.
OpAction StateValues::likely_action(const ObjId& obj, const ActorId& actor, std::uint64_t counter) const {
    Object* o = find(obj);
    if (!o || o->type == ObjType::Map) return OpAction::Put;
    auto a = find(actor);
    auto [node, off] = o->seq && a ? o->seq->find_id(*a, counter) : std::pair<SeqNode*, std::uint32_t>{};
    if (!node) return OpAction::DeleteSeq;
    if (o->type == ObjType::Text) return OpAction::InsertText;
    return off < node->items.size() && node->items[off].object >= 0 ? OpAction::InsertObject
                                                                    : OpAction::Insert;
}

// Steps from `from`, without examining it, forward (Walk::On) or backward. It returns the first
// deleted element whose counter is below `below` and that is not in `gone`. It gives nullopt at
// either end of the sequence or once 64 elements have been passed.
std::optional<OpId> StateValues::next_deleted(const ObjId& obj, const OpId& from, std::uint64_t below,
                                              const std::unordered_set<OpId>& gone, Walk walk) const {
    Object* o = find(obj);
    auto a = find(from.actor);
    if (!o || o->type == ObjType::Map || !o->seq || !a) return std::nullopt;
    auto [node, off] = o->seq->find_id(*a, from.counter);
    if (!node) return std::nullopt;
    // The budget counts elements, not runs, so that the answer does not
    // depend on how the runs happen to be cut (the document saving and the
    // one loading cut them differently).
    std::uint64_t budget = 64;
    for (;;) {
        if (walk == Walk::On && off + 1 < node->count) {
            ++off;
        } else if (walk == Walk::On) {
            node = Sequence::next(node);
            if (!node) return std::nullopt;
            off = 0;
        } else if (off > 0) {
            --off;
        } else {
            node = previous(node);
            if (!node) return std::nullopt;
            off = node->count - 1;
        }
        if (!node->deleted) {
            // Shown elements were never deleted: skip the run.
            std::uint64_t span = walk == Walk::On ? node->count - off : off + std::uint64_t{1};
            if (span > budget) return std::nullopt;
            budget -= span;
            off = walk == Walk::On ? node->count - 1 : 0;
            continue;
        }
        // Each deleted element costs one, including those rejected by `below` or `gone`.
        if (budget == 0) return std::nullopt;
        --budget;
        OpId id{node->counter + off, state->actors[node->actor]};
        if (id.counter < below && !gone.contains(id)) return id;
    }
}

// `text` holds the UTF-8 text of the characters from `first`. Only the parts the state does not
// show, meaning deleted or unknown characters, are appended to `out`. Segment lengths in
// characters are turned into byte positions by skip_utf8.
void StateValues::hidden_text(const ObjId& obj, const ActorId& actor, std::uint64_t first,
                              std::string_view text, std::string& out) const {
    Object* o = find(obj);
    auto a = find(actor);
    std::size_t pos = 0;
    for (std::uint64_t c = first; pos < text.size();) {
        // The count of bytes left is an upper bound on the characters left, so it serves as the
        // cap.
        auto seg = text_segment(o, a, c, static_cast<std::uint64_t>(text.size() - pos));
        std::size_t from = pos;
        // If `text` ends early or holds an invalid sequence, the position jumps to the end. That
        // segment then takes the rest, and the loop stops.
        if (!skip_utf8(text, pos, seg.count)) pos = text.size();
        if (!seg.node) out.append(text.substr(from, pos - from));
        c += seg.count;
    }
}

// Rebuilds `count` characters from `first`. Characters the state shows are copied from it, and the
// others are consumed in order from `hidden` starting at `pos`, which advances and is handed back.
// Returns false when `hidden` runs short or holds invalid UTF-8.
bool StateValues::inserted_text(const ObjId& obj, const ActorId& actor, std::uint64_t first,
                                std::uint64_t count, std::string_view hidden, std::size_t& pos,
                                std::string& out) const {
    Object* o = find(obj);
    auto a = find(actor);
    for (std::uint64_t c = first, end = first + count; c < end;) {
        auto seg = text_segment(o, a, c, end - c);
        if (seg.node) {
            auto from = Sequence::byte_offset(seg.node, seg.offset);
            auto to = Sequence::byte_offset(seg.node, static_cast<std::uint32_t>(seg.offset + seg.count));
            out.append(seg.node->text, from, to - from);
        } else {
            std::size_t at = pos;
            if (!skip_utf8(hidden, pos, seg.count)) return false;
            out.append(hidden.substr(at, pos - at));
        }
        c += seg.count;
    }
    return true;
}

// Moves `pos` forward by `count` code points, with a one-byte step for ASCII. A zero length from
// utf8_step means an invalid sequence. On false, `pos` stays where the failing code point starts.
bool skip_utf8(std::string_view s, std::size_t& pos, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) {
        if (pos >= s.size()) return false;
        if (static_cast<unsigned char>(s[pos]) < 0x80) {
            ++pos;
            continue;
        }
        char32_t cp;
        auto n = utf8_step(s, pos, cp);
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

}  // namespace crdt
