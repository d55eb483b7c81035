// The state half of a snapshot: every object as it stands, in columns (one
// byte stream per field, small deltas), so that opening a document builds
// its objects directly instead of replaying the history.

#include <zstd.h>

#include <algorithm>
#include <array>

#include "platform/crdt/snapshot_codec.h"

namespace crdt {

void write_scalar_value(Writer& w, const Scalar& v);
bool read_scalar_value(Reader& r, Scalar& out);

using kivo::fail;

namespace {

enum StateColumn {
    ObjKind, ObjActor, ObjCounter, Length,
    EntryKey, EntryActor, EntryCounter, EntryChild, Values,
    NodeActor, NodeCounter, NodeCount, NodeDeleted, NodeText, ItemChild,
    StateColumnCount
};

constexpr std::uint64_t counter_limit = std::uint64_t{1} << 53;
constexpr std::size_t max_unpacked_bytes = std::size_t{1} << 31;

// a + delta within [1, counter_limit], or 0.
std::uint64_t offset_counter(std::uint64_t a, std::int64_t delta) {
    if (delta < 0 && static_cast<std::uint64_t>(-(delta + 1)) + 1 >= a) return 0;
    if (delta > 0 && static_cast<std::uint64_t>(delta) > counter_limit) return 0;
    std::uint64_t c = a + static_cast<std::uint64_t>(delta);
    return c > counter_limit ? 0 : c;
}

}  // namespace

std::vector<std::uint8_t> zstd_pack(std::span<const std::uint8_t> bytes, int level) {
    std::vector<std::uint8_t> out(ZSTD_compressBound(bytes.size()));
    auto n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), level);
    if (ZSTD_isError(n)) {
        std::fputs("crdt: zstd failed to compress a snapshot\n", stderr);
        std::abort();
    }
    out.resize(n);
    return out;
}

kivo::Result<std::vector<std::uint8_t>> zstd_unpack(std::span<const std::uint8_t> packed) {
    auto size = ZSTD_getFrameContentSize(packed.data(), packed.size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return fail("snapshot is not compressed data");
    if (size > max_unpacked_bytes || size / 4096 > packed.size()) return fail("snapshot claims an implausible size");
    std::vector<std::uint8_t> body(static_cast<std::size_t>(size));
    auto n = ZSTD_decompress(body.data(), body.size(), packed.data(), packed.size());
    if (ZSTD_isError(n) || n != body.size()) return fail("snapshot does not decompress");
    return body;
}

// ---------------------------------------------------------------------------

const Scalar* StateValues::put_value(const ObjId& obj, std::string_view key, const OpId& id) const {
    Object* o = state->object(obj);
    if (!o || o->type != ObjType::Map) return nullptr;
    auto [lo, hi] = state->find_range(*o, key);
    for (auto i = lo; i < hi; ++i) {
        const MapEntry& e = o->entries[i];
        if (e.object < 0 && e.counter == id.counter && state->actors[e.actor] == id.actor) return &e.scalar;
    }
    return nullptr;
}

bool StateValues::visible_text(const ObjId& obj, const ActorId& actor, std::uint64_t first, std::uint64_t count,
                               std::string& out) const {
    Object* o = state->object(obj);
    auto a = state->find_actor(actor);
    if (!o || !o->seq || !o->seq->is_text() || !a) return false;
    std::uint64_t c = first, end = first + count;
    while (c < end) {
        auto [node, off] = o->seq->find_id(*a, c);
        if (!node || node->deleted) return false;
        std::uint64_t take = std::min<std::uint64_t>(node->count - off, end - c);
        auto from = Sequence::byte_offset(node, off);
        auto to = Sequence::byte_offset(node, static_cast<std::uint32_t>(off + take));
        out.append(node->text, from, to - from);
        c += take;
    }
    return true;
}

// ---------------------------------------------------------------------------

void write_state(DocumentState& s, Writer& out) {
    out.uvar(s.actors.size());
    for (const auto& a : s.actors) out.raw(a.data(), a.size());
    out.uvar(s.change_total());
    out.uvar(s.max_op);
    out.uvar(s.op_total);
    for (std::size_t i = 0; i < s.actors.size(); ++i) {
        out.uvar(s.actor_seq[i]);
        out.uvar(s.actor_max_op[i]);
    }
    out.uvar(s.heads.size());
    for (auto h : s.heads) {
        out.uvar(h);
        const Hash* hash = s.hash_at(h);
        out.u8(hash ? 1 : 0);
        if (hash) out.raw(hash->data(), hash->size());
    }
    out.uvar(s.key_names.size());
    for (const auto& k : s.key_names) out.bytes(k);

    std::array<Writer, StateColumnCount> col;
    out.uvar(s.objects.size());
    std::uint64_t prev = 0;
    for (std::size_t slot = 1; slot < s.objects.size(); ++slot) {
        const Object& o = s.objects[slot];
        col[ObjKind].u8(static_cast<std::uint8_t>(o.type));
        col[ObjActor].uvar(o.actor);
        col[ObjCounter].svar(static_cast<std::int64_t>(o.counter - prev));
        prev = o.counter;
    }
    for (std::size_t slot = 0; slot < s.objects.size(); ++slot) {
        const Object& o = s.objects[slot];
        if (o.type == ObjType::Map) {
            col[Length].uvar(o.entries.size());
            for (const auto& e : o.entries) {
                col[EntryKey].uvar(e.key);
                col[EntryActor].uvar(e.actor);
                col[EntryCounter].svar(static_cast<std::int64_t>(e.counter - o.counter));
                if (e.object >= 0) {
                    col[EntryChild].uvar(e.slot - slot);
                } else {
                    col[EntryChild].uvar(0);
                    write_scalar_value(col[Values], e.scalar);
                }
            }
            continue;
        }
        std::uint64_t nodes = 0;
        for (SeqNode* n = o.seq->first(); n; n = Sequence::next(n)) ++nodes;
        col[Length].uvar(nodes);
        std::uint64_t prev_end = o.counter;
        for (SeqNode* n = o.seq->first(); n; n = Sequence::next(n)) {
            col[NodeActor].uvar(n->actor);
            col[NodeCounter].svar(static_cast<std::int64_t>(n->counter - prev_end));
            col[NodeCount].uvar(n->count);
            col[NodeDeleted].u8(n->deleted ? 1 : 0);
            prev_end = n->counter + n->count;
            if (o.seq->is_text()) {
                if (!n->deleted) col[NodeText].bytes(n->text);
                continue;
            }
            for (const auto& item : n->items) {
                if (item.object >= 0) {
                    col[ItemChild].uvar(item.slot - slot);
                } else {
                    col[ItemChild].uvar(0);
                    write_scalar_value(col[Values], item.scalar);
                }
            }
        }
    }
    for (auto& c : col) out.bytes({reinterpret_cast<const char*>(c.out().data()), c.size()});
}

kivo::Status read_state(std::span<const std::uint8_t> bytes, DocumentState& s) {
    Reader r(bytes);
    auto truncated = [] { return fail("truncated snapshot state"); };

    auto nactors = r.uvar();
    if (r.failed || nactors > r.remaining() / 16) return truncated();
    std::vector<std::uint32_t> amap;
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
    if (r.failed || s.max_op > counter_limit || nchanges > bytes.size() * 8) return fail("bad counters in snapshot");
    s.history_base = static_cast<std::size_t>(nchanges);
    for (std::uint64_t i = 0; i < nactors; ++i) {
        auto seq = r.uvar();
        auto max = r.uvar();
        if (r.failed || max > s.max_op || seq > nchanges) return fail("bad counters in snapshot");
        s.actor_seq[amap[i]] = seq;
        s.actor_max_op[amap[i]] = max;
    }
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
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return fail("bad heads in snapshot");
    }
    auto nkeys = r.uvar();
    if (r.failed || nkeys > r.remaining()) return truncated();
    std::vector<std::uint32_t> kmap;
    kmap.reserve(static_cast<std::size_t>(nkeys));
    for (std::uint64_t i = 0; i < nkeys; ++i) {
        auto k = r.bytes();
        if (r.failed) return truncated();
        kmap.push_back(s.intern_key(k));
    }
    auto nobjects = r.uvar();
    if (r.failed || nobjects == 0 || nobjects > bytes.size()) return fail("bad object count in snapshot");
    std::vector<Reader> col;
    for (int i = 0; i < StateColumnCount; ++i) {
        auto len = r.uvar();
        if (r.failed || len > r.remaining()) return truncated();
        col.emplace_back(r.raw(static_cast<std::size_t>(len)));
    }
    if (!r.at_end()) return fail("trailing bytes in snapshot state");

    auto actor_at = [&](Reader& c, std::uint32_t& out) {
        auto i = c.uvar();
        if (c.failed || i >= amap.size()) return false;
        out = amap[static_cast<std::size_t>(i)];
        return true;
    };

    // The object table, in the order the objects were made.
    std::uint64_t prev = 0;
    for (std::uint64_t slot = 1; slot < nobjects; ++slot) {
        auto kind = col[ObjKind].u8();
        std::uint32_t a = 0;
        if (kind > 2 || !actor_at(col[ObjActor], a)) return fail("bad object in snapshot");
        auto counter = offset_counter(prev, col[ObjCounter].svar());
        if (col[ObjCounter].failed || counter == 0 || counter > s.actor_max_op[a]) return fail("bad object in snapshot");
        prev = counter;
        s.create_object(a, counter, static_cast<ObjType>(kind));
    }
    for (auto& slots : s.object_slots) {
        if (!std::is_sorted(slots.begin(), slots.end())) std::sort(slots.begin(), slots.end());
        for (std::size_t i = 1; i < slots.size(); ++i)
            if (slots[i].first == slots[i - 1].first) return fail("an object twice in the snapshot");
    }

    // Every object but the root is the value of exactly one entry or element
    // of an object made before it (or of none, once overwritten), so the
    // objects form a tree.
    std::vector<bool> referenced(static_cast<std::size_t>(nobjects), false);
    auto child_at = [&](std::uint64_t parent, std::uint64_t delta, std::uint32_t actor,
                        std::uint64_t counter) -> std::optional<std::uint32_t> {
        if (delta == 0 || delta >= nobjects - parent) return std::nullopt;
        auto c = static_cast<std::size_t>(parent + delta);
        const Object& o = s.objects[c];
        if (referenced[c] || o.actor != actor || o.counter != counter) return std::nullopt;
        referenced[c] = true;
        return static_cast<std::uint32_t>(c);
    };
    std::vector<SeqNode*> order;
    std::vector<std::array<std::uint64_t, 3>> runs;
    for (std::uint64_t slot = 0; slot < nobjects; ++slot) {
        Object& o = s.objects[static_cast<std::size_t>(slot)];
        auto len = col[Length].uvar();
        if (col[Length].failed) return truncated();
        if (o.type == ObjType::Map) {
            if (len > col[EntryKey].remaining()) return truncated();
            o.entries.reserve(static_cast<std::size_t>(len));
            for (std::uint64_t i = 0; i < len; ++i) {
                MapEntry e;
                auto k = col[EntryKey].uvar();
                if (col[EntryKey].failed || k >= kmap.size()) return fail("bad key in snapshot");
                e.key = kmap[static_cast<std::size_t>(k)];
                if (!actor_at(col[EntryActor], e.actor)) return fail("bad actor in snapshot");
                e.counter = offset_counter(o.counter, col[EntryCounter].svar());
                if (e.counter == 0) return fail("bad entry in snapshot");
                auto child = col[EntryChild].uvar();
                if (child != 0) {
                    auto c = child_at(slot, child, e.actor, e.counter);
                    if (!c) return fail("bad child object in snapshot");
                    e.slot = *c;
                    e.object = static_cast<std::int8_t>(s.objects[*c].type);
                } else if (!read_scalar_value(col[Values], e.scalar)) {
                    return fail("bad value in snapshot");
                }
                if (!o.entries.empty()) {
                    const MapEntry& p = o.entries.back();
                    const std::string& pk = s.key_names[p.key];
                    const std::string& ek = s.key_names[e.key];
                    if (pk > ek || (p.key == e.key && !s.id_less(p.counter, p.actor, e.counter, e.actor)))
                        return fail("map entries out of order in snapshot");
                }
                o.entries.push_back(std::move(e));
            }
            continue;
        }
        Sequence& seq = *o.seq;
        if (len > col[NodeActor].remaining()) return truncated();
        order.clear();
        runs.clear();
        std::uint64_t prev_end = o.counter;
        for (std::uint64_t i = 0; i < len; ++i) {
            std::uint32_t a = 0;
            if (!actor_at(col[NodeActor], a)) return fail("bad actor in snapshot");
            auto counter = offset_counter(prev_end, col[NodeCounter].svar());
            auto count = col[NodeCount].uvar();
            auto deleted = col[NodeDeleted].u8();
            if (counter == 0 || count == 0 || count > 0xFFFFFFFFu || counter + count - 1 > s.actor_max_op[a] ||
                deleted > 1)
                return fail("bad element run in snapshot");
            prev_end = counter + count;
            SeqNode* node = seq.make_node(a, counter);
            node->count = static_cast<std::uint32_t>(count);
            node->deleted = deleted == 1;
            if (seq.is_text()) {
                if (!node->deleted) {
                    auto text = col[NodeText].bytes();
                    if (col[NodeText].failed || utf8_length(text) != static_cast<std::int64_t>(count))
                        return fail("bad text in snapshot");
                    node->text = std::string(text);
                }
            } else {
                if (count > col[ItemChild].remaining()) return truncated();
                node->items.resize(static_cast<std::size_t>(count));
                for (std::uint64_t k = 0; k < count; ++k) {
                    ListItem& item = node->items[static_cast<std::size_t>(k)];
                    auto child = col[ItemChild].uvar();
                    if (child != 0) {
                        auto c = child_at(slot, child, a, counter + k);
                        if (!c) return fail("bad child object in snapshot");
                        item.slot = *c;
                        item.object = static_cast<std::int8_t>(s.objects[*c].type);
                    } else if (!read_scalar_value(col[Values], item.scalar)) {
                        return fail("bad value in snapshot");
                    }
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
        if (c.failed || !c.at_end()) return fail("bad columns in snapshot state");
    return {};
}

}  // namespace crdt
