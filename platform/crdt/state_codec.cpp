// The state half of a snapshot: every object as it stands, so that opening a
// document builds its objects directly instead of replaying the history.
// Objects are numbered in tree order (a map or list, then its children) and
// stored in blocks of columns (one byte stream per field, small deltas),
// each block compressed on its own: opening decodes only the blocks that
// reads reach, and one channel's messages share a few blocks.

#include <zstd.h>

#include <algorithm>
#include <array>
#include <deque>
#include <unordered_map>

#include "platform/base/contract.h"
#include "platform/crdt/snapshot_codec.h"

namespace crdt {

void write_scalar_value(Writer& w, const Scalar& v);
bool read_scalar_value(Reader& r, Scalar& out);

using kivo::fail;

namespace {

enum StateColumn {
    ObjKind,
    ObjActor,
    ObjCounter,
    Length,
    EntryKey,
    EntryActor,
    EntryCounter,
    EntryChild,
    Values,
    NodeActor,
    NodeCounter,
    NodeCount,
    NodeDeleted,
    NodeText,
    ItemChild,
    ChildKind,
    IntValues,
    NodeJump,  // format 5 on: where a run starts (see RunStarts)
    StateColumnCount
};
constexpr int format_4_state_columns = NodeJump;
constexpr std::uint8_t format_joined_text = 5;    // from this format on, see RunStarts and NodeText
constexpr std::size_t block_target = 256 * 1024;  // raw bytes per block, about

constexpr std::uint64_t counter_limit = std::uint64_t{1} << 53;
constexpr std::size_t max_unpacked_bytes = std::size_t{1} << 31;
// No snapshot we write compresses better than this; a frame claiming more
// is refused before its size is allocated.
constexpr std::size_t max_pack_ratio = 4096;
// Every object takes at least its kind, actor and length in a block.
constexpr std::size_t min_object_bytes = 3;

// a + delta within [1, counter_limit], or 0.
std::uint64_t offset_counter(std::uint64_t a, std::int64_t delta) {
    if (delta < 0 && static_cast<std::uint64_t>(-(delta + 1)) + 1 >= a) return 0;
    if (delta > 0 && static_cast<std::uint64_t>(delta) > counter_limit) return 0;
    std::uint64_t c = a + static_cast<std::uint64_t>(delta);
    return c > counter_limit ? 0 : c;
}

}  // namespace

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Fuzzing builds store frames uncompressed, as zstd skippable frames (magic,
// length, bytes), and read them back as they are, so that mutated bytes reach
// the decoders behind the compression. Real frames are read as well.
namespace {
constexpr std::uint32_t stored_frame_magic = 0x184D2A50;
}
#endif

std::vector<std::uint8_t> zstd_pack(std::span<const std::uint8_t> bytes, int level) {
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    (void)level;
    std::vector<std::uint8_t> stored;
    for (auto v : {stored_frame_magic, static_cast<std::uint32_t>(bytes.size())})
        for (int i = 0; i < 4; ++i) stored.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    stored.insert(stored.end(), bytes.begin(), bytes.end());
    return stored;
#else
    std::vector<std::uint8_t> out(ZSTD_compressBound(bytes.size()));
    auto n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), level);
    KIVO_VERIFY(!ZSTD_isError(n), "crdt: zstd failed to compress a snapshot");
    out.resize(n);
    return out;
#endif
}

kivo::Result<std::vector<std::uint8_t>> zstd_unpack(std::span<const std::uint8_t> packed) {
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    auto u32_at = [&](std::size_t i) {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v |= static_cast<std::uint32_t>(packed[i + k]) << (8 * k);
        return v;
    };
    if (packed.size() >= 8 && u32_at(0) == stored_frame_magic) {
        if (u32_at(4) != packed.size() - 8) return fail("snapshot does not decompress");
        return std::vector<std::uint8_t>(packed.begin() + 8, packed.end());
    }
#endif
    auto size = ZSTD_getFrameContentSize(packed.data(), packed.size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN)
        return fail("snapshot is not compressed data");
    if (size > max_unpacked_bytes || size / max_pack_ratio > packed.size())
        return fail("snapshot claims an implausible size");
    std::vector<std::uint8_t> body(static_cast<std::size_t>(size));
    auto n = ZSTD_decompress(body.data(), body.size(), packed.data(), packed.size());
    if (ZSTD_isError(n) || n != body.size()) return fail("snapshot does not decompress");
    return body;
}

// ---------------------------------------------------------------------------

namespace {

// Slots in tree order: each object before its children, children in the
// order they appear; objects no longer reachable after, by slot. Objects a
// damaged snapshot failed to give are left out.
std::vector<std::uint32_t> tree_order(DocumentState& s) {
    std::size_t n = s.objects.size();
    std::vector<std::uint32_t> order;
    order.reserve(n);
    std::vector<bool> seen(n, false);
    std::vector<std::uint32_t> stack;
    for (std::uint32_t top = 0; top < n; ++top) {
        if (seen[top]) continue;
        stack.push_back(top);
        while (!stack.empty()) {
            auto slot = stack.back();
            stack.pop_back();
            if (seen[slot]) continue;
            seen[slot] = true;
            const Object* o = s.objects.at(slot);
            if (!o) continue;
            order.push_back(slot);
            auto mark = stack.size();
            if (o->type == ObjType::Map) {
                for (const auto& e : o->entries)
                    if (e.object >= 0) stack.push_back(e.slot);
            } else {
                for (SeqNode* node = o->first(); node; node = Sequence::next(node))
                    for (const auto& item : node->items)
                        if (item.object >= 0) stack.push_back(item.slot);
            }
            std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
        }
    }
    return order;
}

// Where each run of a list or text starts. The runs of a sequence are the
// depth-first walk of its insertion tree: a run is cut where something was
// inserted after one of its elements, the inserted runs follow, and then the
// rest of the cut run, whose first id is the cut one's end. A stack of the
// ends left behind finds those resumptions, so a run starts (NodeJump):
//   0   where the previous run ends, which is then the other of visible and
//       deleted (or it would be part of it);
//   1   elsewhere: actor and counter delta from the previous end follow;
//   2+i at the end the stack holds i places from its top, which drops the
//       ends above it as well: their subtrees are done.
// Ends left behind where nothing follows stay on the stack until a deeper
// resumption drops them, or it outgrows `max_depth`.
class RunStarts {
public:
    static constexpr std::size_t max_depth = 64;

    // The NodeJump code of a run starting at (actor, counter).
    std::uint64_t code(std::uint32_t actor, std::uint64_t counter) const {
        for (std::size_t i = 0; i < m_ends.size(); ++i) {
            const auto& e = m_ends[m_ends.size() - 1 - i];
            if (e.first == actor && e.second == counter) return 2 + i;
        }
        return 1;
    }
    // The place that code 2+i names, removed with the ones above it.
    std::optional<std::pair<std::uint32_t, std::uint64_t>> resume(std::uint64_t i) {
        if (i >= m_ends.size()) return std::nullopt;
        auto at = m_ends.size() - 1 - static_cast<std::size_t>(i);
        auto e = m_ends[at];
        m_ends.resize(at);
        return e;
    }
    // A jump (code 1) from a run ending at (actor, end).
    void leave(std::uint32_t actor, std::uint64_t end) {
        if (m_ends.size() == max_depth) m_ends.pop_front();
        m_ends.emplace_back(actor, end);
    }
    void clear() { m_ends.clear(); }

private:
    std::deque<std::pair<std::uint32_t, std::uint64_t>> m_ends;
};

// The columns of one block being written. Within a block, an object whose
// parent came earlier in it takes its id from the parent's entry or element,
// and integers are deltas from the previous integer.
struct BlockWriter {
    std::array<Writer, StateColumnCount> col;
    std::uint64_t prev_counter = 0;
    std::int64_t prev_int = 0;
    std::unordered_map<std::uint32_t, std::pair<std::uint32_t, std::uint64_t>> named;  // place -> id
    std::uint32_t objects = 0;
    RunStarts starts;

    std::size_t size() const {
        std::size_t n = 0;
        for (const auto& c : col) n += c.size();
        return n;
    }

    void value(const Scalar& v) {
        if (auto i = std::get_if<std::int64_t>(&v)) {
            col[Values].u8(static_cast<std::uint8_t>(v.index()));
            col[IntValues].svar(static_cast<std::int64_t>(static_cast<std::uint64_t>(*i) -
                                                          static_cast<std::uint64_t>(prev_int)));
            prev_int = *i;
            return;
        }
        write_scalar_value(col[Values], v);
    }

    // A child placed before its parent can only come from a damaged
    // document that shares one object between two parents: it is dropped.
    void item(std::uint32_t place, std::int8_t kind, std::uint32_t target, const Scalar& scalar,
              std::uint32_t actor, std::uint64_t counter) {
        if (kind >= 0 && target > place) {
            col[ItemChild].uvar(target - place);
            col[ChildKind].u8(static_cast<std::uint8_t>(kind));
            named[target] = {actor, counter};
        } else {
            col[ItemChild].uvar(0);
            value(kind >= 0 ? Scalar(Null{}) : scalar);
        }
    }

    // One object's rows; `renumber` maps slots to their places in tree order.
    void object(const Object& o, std::uint32_t place, const std::vector<std::uint32_t>& renumber) {
        ++objects;
        col[ObjKind].u8(static_cast<std::uint8_t>(o.type));
        auto it = named.find(place);
        if (it != named.end() && it->second == std::pair{o.actor, o.counter}) {
            col[ObjActor].uvar(0);
        } else {
            col[ObjActor].uvar(o.actor + std::uint64_t{1});
            col[ObjCounter].svar(static_cast<std::int64_t>(o.counter - prev_counter));
        }
        prev_counter = o.counter;
        if (o.type == ObjType::Map) {
            col[Length].uvar(o.entries.size());
            for (const auto& e : o.entries) {
                col[EntryKey].uvar(e.key);
                col[EntryActor].uvar(e.actor);
                col[EntryCounter].svar(static_cast<std::int64_t>(e.counter - o.counter));
                item(place, e.object, e.object >= 0 ? renumber[e.slot] : 0, e.scalar, e.actor, e.counter);
            }
            return;
        }
        // Neighbouring runs whose ids follow on and that are both visible or
        // both deleted are written as one: deletions split runs, and a
        // document that was edited a lot would otherwise open into many
        // small runs.
        struct Run {
            SeqNode* first;
            SeqNode* last;
            std::uint64_t count;
        };
        std::vector<Run> runs;
        for (SeqNode* n = o.first(); n; n = Sequence::next(n)) {
            if (!runs.empty()) {
                Run& r = runs.back();
                if (r.last->actor == n->actor && r.last->deleted == n->deleted &&
                    r.last->counter + r.last->count == n->counter && r.count + n->count <= 0xFFFFFFFFu) {
                    r.last = n;
                    r.count += n->count;
                    continue;
                }
            }
            runs.push_back({n, n, n->count});
        }
        col[Length].uvar(runs.size());
        std::uint64_t prev_end = o.counter;
        const Run* prev = nullptr;
        starts.clear();
        for (const Run& r : runs) {
            std::uint32_t actor = r.first->actor;
            std::uint64_t counter = r.first->counter;
            std::uint64_t jump = 1;
            if (prev && prev->first->actor == actor && prev_end == counter &&
                prev->first->deleted != r.first->deleted)
                jump = 0;
            else if (prev)
                jump = starts.code(actor, counter);
            col[NodeJump].uvar(jump);
            if (jump == 1) {
                if (prev) starts.leave(prev->first->actor, prev_end);
                col[NodeActor].uvar(actor);
                col[NodeCounter].svar(static_cast<std::int64_t>(counter - prev_end));
            } else if (jump > 1) {
                starts.resume(jump - 2);
            }
            col[NodeCount].uvar(r.count);
            if (jump != 0) col[NodeDeleted].u8(r.first->deleted ? 1 : 0);
            prev_end = counter + r.count;
            prev = &r;
            SeqNode* end = Sequence::next(r.last);
            if (o.type == ObjType::Text) {
                // Lengths follow from the counts: the texts are written
                // one after the other.
                if (r.first->deleted) continue;
                for (SeqNode* n = r.first; n != end; n = Sequence::next(n))
                    col[NodeText].raw(n->text.data(), n->text.size());
                continue;
            }
            for (SeqNode* n = r.first; n != end; n = Sequence::next(n))
                for (std::uint32_t i = 0; i < n->items.size(); ++i) {
                    const auto& it2 = n->items[i];
                    item(place, it2.object, it2.object >= 0 ? renumber[it2.slot] : 0, it2.scalar, n->actor,
                         n->counter + i);
                }
        }
    }
};

}  // namespace

void write_state(DocumentState& s, Writer& out) {
    // Objects a damaged snapshot failed to give are left out below, and
    // entries holding them hold null instead.
    (void)s.materialize_all();
    Writer head;
    head.uvar(s.actors.size());
    for (const auto& a : s.actors) head.raw(a.data(), a.size());
    head.uvar(s.change_total());
    head.uvar(s.max_op);
    head.uvar(s.op_total);
    for (std::size_t i = 0; i < s.actors.size(); ++i) {
        head.uvar(s.actor_seq[i]);
        head.uvar(s.actor_max_op[i]);
    }
    head.uvar(s.heads.size());
    for (auto h : s.heads) {
        head.uvar(h);
        const Hash* hash = s.hash_at(h);
        head.u8(hash ? 1 : 0);
        if (hash) head.raw(hash->data(), hash->size());
    }
    head.uvar(s.key_names.size());
    for (const auto& k : s.key_names) head.bytes(k);

    auto order = tree_order(s);
    std::vector<std::uint32_t> renumber(s.objects.size(), 0);
    for (std::uint32_t place = 0; place < order.size(); ++place) renumber[order[place]] = place;
    std::vector<std::vector<std::uint8_t>> packed_blocks;
    std::vector<std::uint32_t> block_sizes;
    BlockWriter block;
    auto flush = [&] {
        Writer raw;
        for (auto& c : block.col) raw.bytes({reinterpret_cast<const char*>(c.out().data()), c.size()});
        packed_blocks.push_back(zstd_pack(raw.out(), 9));
        block_sizes.push_back(block.objects);
        block = BlockWriter{};
    };
    for (std::uint32_t place = 0; place < order.size(); ++place) {
        block.object(*s.objects.at(order[place]), place, renumber);
        if (block.size() >= block_target) flush();
    }
    if (block.objects > 0 || packed_blocks.empty()) flush();
    head.uvar(order.size());
    head.uvar(packed_blocks.size());
    for (std::size_t b = 0; b < packed_blocks.size(); ++b) {
        head.uvar(block_sizes[b]);
        head.uvar(packed_blocks[b].size());
    }
    auto packed_head = zstd_pack(head.out(), 9);
    out.uvar(packed_head.size());
    out.raw(packed_head.data(), packed_head.size());
    for (const auto& b : packed_blocks) out.raw(b.data(), b.size());
}

kivo::Status read_state(DocumentState& s, std::size_t offset, std::size_t length) {
    auto truncated = [] { return fail("truncated snapshot state"); };
    std::span<const std::uint8_t> half(s.packed.data() + offset, length);
    Reader outer(half);
    auto head_len = outer.uvar();
    if (outer.failed || head_len > outer.remaining()) return truncated();
    auto body = zstd_unpack(outer.raw(static_cast<std::size_t>(head_len)));
    if (!body) return fail(body.error().message);
    std::span<const std::uint8_t> bytes(*body);
    Reader r(bytes);

    auto nactors = r.uvar();
    if (r.failed || nactors > r.remaining() / 16) return truncated();
    auto& amap = s.snapshot_actors;
    for (std::uint64_t i = 0; i < nactors; ++i) {
        ActorId a;
        auto raw = r.raw(16);
        std::copy(raw.begin(), raw.end(), a.begin());
        auto before = s.actors.size();
        auto index = s.actor_index(a);
        if (s.actors.size() == before && index != s.self_index) return fail("an actor twice in the snapshot");
        amap.push_back(index);
    }
    auto nchanges = r.uvar();
    s.max_op = r.uvar();
    s.op_total = r.uvar();
    if (r.failed || s.max_op > counter_limit || nchanges > 0xFFFFFFFFu)
        return fail("bad counters in snapshot");
    s.history_base = static_cast<std::size_t>(nchanges);
    for (std::uint64_t i = 0; i < nactors; ++i) {
        auto seq = r.uvar();
        auto max = r.uvar();
        if (r.failed || max > s.max_op || seq > nchanges) return fail("bad counters in snapshot");
        s.actor_seq[amap[i]] = seq;
        s.actor_max_op[amap[i]] = max;
    }
    s.packed_seq = s.actor_seq;
    auto nheads = r.uvar();
    if (r.failed || nheads > nchanges || nheads > r.remaining()) return truncated();
    for (std::uint64_t i = 0; i < nheads; ++i) {
        auto h = r.uvar();
        auto known = r.u8();
        if (r.failed || h >= nchanges || known > 1) return fail("bad heads in snapshot");
        s.heads.push_back(static_cast<std::uint32_t>(h));
        if (known) {
            Hash hash;
            auto raw = r.raw(32);
            if (r.failed) return truncated();
            std::copy(raw.begin(), raw.end(), hash.begin());
            s.loose_hashes[static_cast<std::uint32_t>(h)] = hash;
        }
    }
    if (nchanges > 0 && nheads == 0) return fail("bad heads in snapshot");
    {
        auto sorted = s.heads;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
            return fail("bad heads in snapshot");
    }
    auto nkeys = r.uvar();
    if (r.failed || nkeys > r.remaining()) return truncated();
    s.snapshot_keys.reserve(static_cast<std::size_t>(nkeys));
    for (std::uint64_t i = 0; i < nkeys; ++i) {
        auto k = r.bytes();
        if (r.failed) return truncated();
        s.snapshot_keys.push_back(s.intern_key(k));
    }
    auto nobjects = r.uvar();
    auto nblocks = r.uvar();
    if (r.failed || nobjects == 0 || nobjects > 0xFFFFFFF0u || nblocks == 0 || nblocks > r.remaining())
        return fail("bad object count in snapshot");
    std::size_t at = offset + outer.pos();
    std::uint64_t first = 0;
    for (std::uint64_t b = 0; b < nblocks; ++b) {
        auto count = r.uvar();
        auto len = r.uvar();
        if (r.failed || count == 0 || count > nobjects - first || len > offset + length - at)
            return truncated();
        // The claimed objects must fit in what the block can unpack to:
        // the object table and the block's decoding are sized by them.
        if (len == 0 || count > (len + 1) * max_pack_ratio / min_object_bytes)
            return fail("a snapshot block claims more objects than it holds");
        s.blocks.push_back({static_cast<std::uint32_t>(first), at, static_cast<std::size_t>(len), false});
        first += count;
        at += static_cast<std::size_t>(len);
    }
    if (first != nobjects || at != offset + length || !r.at_end())
        return fail("bad object blocks in snapshot");
    s.snapshot_objects = static_cast<std::uint32_t>(nobjects);
    s.snapshot_children.assign(static_cast<std::size_t>(nobjects), false);
    s.objects.resize(static_cast<std::size_t>(nobjects));
    // The first block holds the root.
    return s.decode_block(0);
}

kivo::Status DocumentState::decode_block(std::size_t index) {
    StateBlock& block = blocks[index];
    if (block.decoded) return {};
    if (!state_error.empty()) return fail(state_error);
    auto st = guard_allocation([&]() -> kivo::Status {
        auto body = zstd_unpack(std::span<const std::uint8_t>(packed).subspan(block.offset, block.length));
        if (!body) return fail(body.error().message);
        Reader r(*body);
        std::vector<Reader> col;
        const bool joined = packed[0] >= format_joined_text;
        for (int i = 0; i < (joined ? StateColumnCount : format_4_state_columns); ++i) {
            auto len = r.uvar();
            if (r.failed || len > r.remaining()) return fail("truncated snapshot block");
            col.emplace_back(r.raw(static_cast<std::size_t>(len)));
        }
        if (!r.at_end()) return fail("trailing bytes in a snapshot block");
        if (!joined) col.emplace_back(std::span<const std::uint8_t>{});
        std::uint32_t end = index + 1 < blocks.size() ? blocks[index + 1].first : snapshot_objects;
        // Each object has its kind byte: a count beyond them is refused
        // before the per-object tables below are sized by it.
        if (end - block.first > col[ObjKind].remaining()) return fail("truncated snapshot block");
        // Format 5 texts, one after the other.
        auto text_bytes = col[NodeText].raw(joined ? col[NodeText].remaining() : 0);
        std::string_view texts(reinterpret_cast<const char*>(text_bytes.data()), text_bytes.size());
        std::size_t text_pos = 0;
        RunStarts starts;
        auto actor_at = [&](Reader& c, std::uint32_t& out) {
            auto i = c.uvar();
            if (c.failed || i >= snapshot_actors.size()) return false;
            out = snapshot_actors[static_cast<std::size_t>(i)];
            return true;
        };
        // Ids that objects of this block take from their parents' entries.
        std::unordered_map<std::uint32_t, std::pair<std::uint32_t, std::uint64_t>> named;
        std::int64_t prev_int = 0;
        // Where the block's objects live: with their parent, when it came
        // earlier in the block (null: the main group).
        std::vector<ObjectGroup*> homes(end - block.first, nullptr);
        // A value, or a child object of `parent` (at `place`) with id (actor, counter).
        auto read_item = [&](Object& parent, std::uint32_t place, std::int8_t& kind, std::uint32_t& slot,
                             Scalar& scalar, std::uint32_t actor, std::uint64_t counter) {
            auto delta = col[ItemChild].uvar();
            if (col[ItemChild].failed) return false;
            if (delta == 0) {
                if (col[Values].peek() != 2) return read_scalar_value(col[Values], scalar);
                col[Values].u8();
                prev_int = static_cast<std::int64_t>(static_cast<std::uint64_t>(prev_int) +
                                                     static_cast<std::uint64_t>(col[IntValues].svar()));
                scalar = prev_int;
                return !col[IntValues].failed;
            }
            auto k = col[ChildKind].u8();
            if (col[ChildKind].failed || k > 2 || delta >= snapshot_objects - place) return false;
            kind = static_cast<std::int8_t>(k);
            slot = place + static_cast<std::uint32_t>(delta);
            // Each object has one parent, so the objects form a tree.
            if (snapshot_children[slot] || !named.emplace(slot, std::pair{actor, counter}).second)
                return false;
            if (slot < end) homes[slot - block.first] = &inner_group(parent);
            return true;
        };

        // Objects go straight to the store; they join the table only once
        // the whole block has decoded.
        std::vector<Object*> made;
        made.reserve(end - block.first);
        Object root(main_group.memory());
        root.group = &main_group;
        std::vector<SeqNode*> order;
        std::vector<std::array<std::uint64_t, 3>> runs;
        std::uint64_t prev = 0;
        for (std::uint32_t place = block.first; place < end; ++place) {
            ObjectGroup* home = homes[place - block.first];
            Object& o = place == 0 ? root : (home ? *home : main_group).make();
            made.push_back(&o);
            auto kind = col[ObjKind].u8();
            auto actor = col[ObjActor].uvar();
            if (kind > 2 || col[ObjActor].failed) return fail("bad object in snapshot");
            o.type = static_cast<ObjType>(kind);
            if (actor == 0) {
                auto it = named.find(place);
                if (it == named.end()) return fail("bad object in snapshot");
                std::tie(o.actor, o.counter) = it->second;
            } else {
                if (actor > snapshot_actors.size()) return fail("bad actor in snapshot");
                o.actor = snapshot_actors[static_cast<std::size_t>(actor - 1)];
                o.counter = offset_counter(prev, col[ObjCounter].svar());
            }
            prev = o.counter;
            if (place == 0) {
                if (o.type != ObjType::Map) return fail("the root is not a map");
                o.actor = 0;
                o.counter = 0;
                prev = 0;
            } else if (col[ObjCounter].failed || o.counter == 0 || o.counter > actor_max_op[o.actor]) {
                return fail("bad object in snapshot");
            }
            auto len = col[Length].uvar();
            if (col[Length].failed) return fail("truncated snapshot block");
            if (o.type == ObjType::Map) {
                if (len > col[EntryKey].remaining()) return fail("truncated snapshot block");
                o.entries.reserve(static_cast<std::size_t>(len));
                for (std::uint64_t i = 0; i < len; ++i) {
                    MapEntry e;
                    auto k = col[EntryKey].uvar();
                    if (col[EntryKey].failed || k >= snapshot_keys.size()) return fail("bad key in snapshot");
                    e.key = snapshot_keys[static_cast<std::size_t>(k)];
                    if (!actor_at(col[EntryActor], e.actor)) return fail("bad actor in snapshot");
                    e.counter = offset_counter(o.counter, col[EntryCounter].svar());
                    if (e.counter == 0 || e.counter > actor_max_op[e.actor])
                        return fail("bad entry in snapshot");
                    if (!read_item(o, place, e.object, e.slot, e.scalar, e.actor, e.counter))
                        return fail("bad value in snapshot");
                    if (!o.entries.empty()) {
                        const MapEntry& p = o.entries.back();
                        if (key_names[p.key] > key_names[e.key] ||
                            (p.key == e.key && !id_less(p.counter, p.actor, e.counter, e.actor)))
                            return fail("map entries out of order in snapshot");
                    }
                    o.entries.push_back(std::move(e));
                }
                continue;
            }
            if (len == 0) continue;
            Sequence& seq = sequence_of(o);
            if (len > col[NodeCount].remaining()) return fail("truncated snapshot block");
            order.clear();
            runs.clear();
            starts.clear();
            std::uint64_t prev_end = o.counter;
            std::uint32_t prev_actor = 0;
            std::uint8_t prev_deleted = 0;
            for (std::uint64_t i = 0; i < len; ++i) {
                std::uint32_t a = 0;
                std::uint64_t counter = 0;
                auto jump = joined ? col[NodeJump].uvar() : 1;
                if (jump == 1 || i == 0) {
                    if (jump != 1) return fail("bad element run in snapshot");
                    if (!actor_at(col[NodeActor], a)) return fail("bad actor in snapshot");
                    if (i > 0) starts.leave(prev_actor, prev_end);
                    counter = offset_counter(prev_end, col[NodeCounter].svar());
                } else if (jump == 0) {
                    a = prev_actor;
                    counter = prev_end;
                } else {
                    auto place = starts.resume(jump - 2);
                    if (!place) return fail("bad element run in snapshot");
                    std::tie(a, counter) = *place;
                }
                auto count = col[NodeCount].uvar();
                std::uint8_t deleted = jump == 0 ? prev_deleted ^ 1 : col[NodeDeleted].u8();
                if (counter == 0 || count == 0 || count > 0xFFFFFFFFu || counter > actor_max_op[a] ||
                    count - 1 > actor_max_op[a] - counter || deleted > 1)
                    return fail("bad element run in snapshot");
                prev_end = counter + count;
                prev_actor = a;
                prev_deleted = deleted;
                SeqNode* node = seq.make_node(a, counter);
                node->count = static_cast<std::uint32_t>(count);
                node->deleted = deleted == 1;
                if (seq.is_text() && node->deleted) {
                    // Deleted runs keep no characters.
                } else if (seq.is_text()) {
                    if (joined) {
                        auto from = text_pos;
                        if (!skip_utf8(texts, text_pos, count)) return fail("bad text in snapshot");
                        node->text.assign(texts.substr(from, text_pos - from));
                    } else {
                        auto text = col[NodeText].bytes();
                        if (col[NodeText].failed || utf8_length(text) != static_cast<std::int64_t>(count))
                            return fail("bad text in snapshot");
                        node->text.assign(text);
                    }
                } else {
                    if (count > col[ItemChild].remaining()) return fail("truncated snapshot block");
                    node->items.resize(static_cast<std::size_t>(count));
                    for (std::uint32_t k = 0; k < count; ++k) {
                        ListItem& item = node->items[k];
                        if (!read_item(o, place, item.object, item.slot, item.scalar, a, counter + k))
                            return fail("bad value in snapshot");
                    }
                }
                order.push_back(node);
                if (len > 1) runs.push_back({a, counter, count});
            }
            // Element ids are unique: no two runs overlap.
            std::sort(runs.begin(), runs.end());
            for (std::size_t i = 1; i < runs.size(); ++i)
                if (runs[i][0] == runs[i - 1][0] && runs[i][1] < runs[i - 1][1] + runs[i - 1][2])
                    return fail("an element twice in the snapshot");
            seq.adopt(order);
        }
        for (const auto& c : col)
            if (c.failed || !c.at_end()) return fail("bad columns in a snapshot block");
        if (text_pos != texts.size()) return fail("bad columns in a snapshot block");
        for (const auto& [slot, id] : named) snapshot_children[slot] = true;
        for (std::uint32_t place = block.first; place < end; ++place) {
            Object* o = made[place - block.first];
            if (place == 0) {
                *objects.at(0) = std::move(root);
                continue;
            }
            objects.set(place, o);
            if (objects_indexed) object_slots[o->actor].emplace_back(o->counter, place);
        }
        return {};
    });
    block.decoded = true;
    if (!st) state_error = "damaged snapshot: " + st.error().message;
    if (objects_indexed)
        for (auto& slots : object_slots) std::sort(slots.begin(), slots.end());
    release_packed();
    return st ? st : fail(state_error);
}

void DocumentState::release_packed() {
    if (history_base > 0) return;
    for (const auto& b : blocks)
        if (!b.decoded) return;
    std::vector<std::uint8_t>().swap(packed);
}

}  // namespace crdt
