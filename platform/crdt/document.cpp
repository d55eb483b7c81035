/*
 * Holds a document's live state and applies local edits to it, recording each edit as an
 * operation. DocumentState keeps objects in a slot table, possibly filled lazily from snapshot
 * blocks, interns map keys as numbers and maps actor ids to small indices. A map's entries stay
 * sorted by key name and, within a key, by operation id, so the last entry of a key's run is the
 * one that reads return. Readers find objects through slot_of, which first tries the slot hint
 * carried in the ObjId. Writers build an Op, apply it at once, move max_op past its ids and append
 * it to pending; pending_start records the first counter of the open transaction.
 */
#include "platform/crdt/document.h"

#include <algorithm>

#include "platform/crdt/document_state.h"
#include "platform/crdt/encoding.h"

namespace crdt {

using kivo::fail;

// The root map is pushed first, so it takes slot 0, the slot that slot_of returns for the root id.
DocumentState::DocumentState(const ActorId& actor) : self(actor) {
    self_index = actor_index(actor);
    objects.push(&main_group.make());  // the root map
}

// Blocks are ordered by first slot. upper_bound followed by a step back finds the block that holds
// slot. Slots at or beyond snapshot_objects, or before the first block, give nullptr. The block's
// status is not checked; whatever the slot then holds is returned.
Object* DocumentState::decode_slot(std::uint32_t slot) {
    if (slot >= snapshot_objects) return nullptr;
    auto it = std::upper_bound(blocks.begin(), blocks.end(), slot,
                               [](std::uint32_t s, const StateBlock& b) { return s < b.first; });
    if (it == blocks.begin()) return nullptr;
    (void)decode_block(static_cast<std::size_t>(it - blocks.begin() - 1));
    return objects.at(slot);
}

// Decodes blocks in order and stops at the first failure.
kivo::Status DocumentState::materialize_all() {
    for (std::size_t b = 0; b < blocks.size(); ++b)
        if (auto st = decode_block(b); !st) return st;
    return {};
}

std::optional<std::uint32_t> DocumentState::slot_of(const ObjId& id) {
    // Fast path: the hint slot is accepted only if the object there has the same counter and the
    // same actor, or the all-zero actor for counter 0.
    if (id.slot < objects.size()) {
        const Object* o = materialize(id.slot);
        if (o && o->counter == id.counter &&
            (id.counter == 0 ? id.actor == ActorId{} : actors[o->actor] == id.actor))
            return id.slot;
    }
    // Counter 0 names only the root, at slot 0.
    if (id.counter == 0) return id.actor == ActorId{} ? std::optional<std::uint32_t>(0) : std::nullopt;
    auto a = find_actor(id.actor);
    if (!a) return std::nullopt;
    // The per-actor index is built once, on the first miss, after all blocks are decoded. Slot 0
    // (the root) is left out, and each actor's pairs are sorted by counter. create_object keeps
    // the index current afterwards.
    if (!objects_indexed) {
        (void)materialize_all();
        for (auto& slots : object_slots) slots.clear();
        for (std::uint32_t slot = 1; slot < objects.size(); ++slot)
            if (const Object* o = objects.at(slot)) object_slots[o->actor].emplace_back(o->counter, slot);
        for (auto& slots : object_slots) std::sort(slots.begin(), slots.end());
        objects_indexed = true;
    }
    const auto& slots = object_slots[*a];
    // Pairing the counter with slot 0 makes lower_bound land on the first pair with that counter.
    auto it =
        std::lower_bound(slots.begin(), slots.end(), std::pair<std::uint64_t, std::uint32_t>{id.counter, 0});
    if (it == slots.end() || it->first != id.counter) return std::nullopt;
    return it->second;
}

Object* DocumentState::object(const ObjId& id) {
    auto slot = slot_of(id);
    return slot ? objects.at(*slot) : nullptr;
}

kivo::Result<Object*> DocumentState::object_of(const ObjId& id, std::optional<ObjType> want) {
    Object* obj = object(id);
    if (!obj) return fail("no object " + to_string(id));
    if (want && obj->type != *want)
        return fail(std::string("object ") + to_string(id) + " is a " + to_string(obj->type) + ", not a " +
                    to_string(*want));
    return obj;
}

// A new actor takes the next index and gets a zeroed entry in actors, actor_seq, actor_max_op and
// object_slots, so all four vectors stay the same length.
std::uint32_t DocumentState::actor_index(const ActorId& actor) {
    auto [it, added] = actor_ids.try_emplace(actor, static_cast<std::uint32_t>(actors.size()));
    if (added) {
        actors.push_back(actor);
        actor_seq.push_back(0);
        actor_max_op.push_back(0);
        object_slots.emplace_back();
    }
    return it->second;
}

std::optional<std::uint32_t> DocumentState::find_actor(const ActorId& actor) const {
    auto it = actor_ids.find(actor);
    if (it == actor_ids.end()) return std::nullopt;
    return it->second;
}

Value DocumentState::to_value(const MapEntry& e) const {
    Value v;
    // A non-negative object field holds an object type; -1 means the entry holds a scalar.
    if (e.object >= 0) {
        v.object = static_cast<ObjType>(e.object);
        v.id = make_id(e.actor, e.counter, e.slot);
    } else {
        v.scalar = e.scalar;
    }
    return v;
}

Value DocumentState::to_value(const SeqNode* node, std::uint32_t offset) const {
    Value v;
    const ListItem& item = node->items[offset];
    if (item.object >= 0) {
        v.object = static_cast<ObjType>(item.object);
        // Elements of a run have consecutive counters, so the element at offset has id
        // node->counter + offset.
        v.id = make_id(node->actor, node->counter + offset, item.slot);
    } else {
        v.scalar = item.scalar;
    }
    return v;
}

// A small cache in front of key_ids. The slot comes from the length and the first, middle and last
// bytes. It stores id + 1, so 0 marks an empty slot, and a hit is confirmed by comparing names.
// Example: "ab" gives 62 + 97*7 + 98 + 98*3 = 1133, reduced modulo the cache size; a collision
// simply overwrites the slot.
std::optional<std::uint32_t> DocumentState::find_key(std::string_view key) const {
    std::size_t n = key.size();
    std::size_t h =
        n * 31 + (n ? static_cast<unsigned char>(key[0]) * 7u + static_cast<unsigned char>(key[n - 1]) +
                          static_cast<unsigned char>(key[n / 2]) * 3u
                    : 0);
    std::uint32_t& recent = recent_keys[h % recent_keys.size()];
    if (recent != 0 && key_names[recent - 1] == key) return recent - 1;
    auto it = key_ids.find(key);
    if (it == key_ids.end()) return std::nullopt;
    recent = it->second + 1;
    return it->second;
}

// Key ids are dense and assigned in first-use order; no shown code ever removes one.
std::uint32_t DocumentState::intern_key(std::string_view key) {
    if (auto k = find_key(key)) return *k;
    auto id = static_cast<std::uint32_t>(key_names.size());
    key_names.emplace_back(key);
    key_ids.emplace(key_names.back(), id);
    return id;
}

// Returns the half-open range [lo, hi) of entries for key. If the map has no entry for key, it
// returns an empty range at the position where the key would go in name order.
std::pair<std::size_t, std::size_t> DocumentState::key_range(const Object& obj, std::uint32_t key) const {
    const auto& e = obj.entries;
    std::size_t lo = 0;
    // Most maps are small records: comparing key numbers beats comparing
    // strings there. Larger maps are searched by the keys' bytes.
    if (e.size() <= 16) {
        while (lo < e.size() && e[lo].key != key) ++lo;
        // The key number is absent, so lo is recomputed as the first entry whose name is not less
        // than the key's name.
        if (lo == e.size()) {
            const std::string& k = key_names[key];
            lo = 0;
            while (lo < e.size() && key_names[e[lo].key] < k) ++lo;
            return {lo, lo};
        }
    } else {
        const std::string& k = key_names[key];
        lo = static_cast<std::size_t>(
            std::partition_point(e.begin(), e.end(),
                                 [&](const MapEntry& m) { return m.key != key && key_names[m.key] < k; }) -
            e.begin());
    }
    std::size_t hi = lo;
    while (hi < e.size() && e[hi].key == key) ++hi;
    return {lo, hi};
}

std::pair<std::size_t, std::size_t> DocumentState::find_range(const Object& obj, std::string_view key) const {
    auto k = find_key(key);
    if (!k) return {0, 0};
    return key_range(obj, *k);
}

// A list living directly in the main group gets its own ObjectGroup, created on first use and
// keyed by the list's address. Objects made inside such a list, or any other object, go to the
// parent's group.
ObjectGroup& DocumentState::inner_group(Object& obj) {
    if (obj.group != &main_group || obj.type != ObjType::List) return *obj.group;
    auto& group = list_groups[&obj];
    if (!group) group = std::make_unique<ObjectGroup>(group_blocks);
    return *group;
}

std::uint32_t DocumentState::create_object(Object& parent, std::uint32_t actor, std::uint64_t counter,
                                           ObjType type) {
    Object& obj = inner_group(parent).make();
    obj.type = type;
    obj.actor = actor;
    obj.counter = counter;
    auto slot = objects.push(&obj);
    // Once the per-actor index exists, it is updated here so slot_of never has to rebuild it.
    if (objects_indexed) object_slots[actor].emplace_back(counter, slot);
    return slot;
}

void DocumentState::apply_map_op(Object& obj, const Op& op, std::uint64_t counter, std::uint32_t actor) {
    auto key = intern_key(op.key);
    auto [lo, hi] = key_range(obj, key);
    auto& e = obj.entries;
    // Drop the values this operation has seen.
    if (!op.pred.empty()) {
        std::size_t out = lo;
        for (std::size_t i = lo; i < hi; ++i) {
            bool seen = false;
            for (const auto& p : op.pred)
                if (p.counter == e[i].counter && p.actor == actors[e[i].actor]) seen = true;
            if (!seen) {
                if (out != i) e[out] = std::move(e[i]);
                ++out;
            }
        }
        e.erase(e.begin() + static_cast<std::ptrdiff_t>(out), e.begin() + static_cast<std::ptrdiff_t>(hi));
        hi = out;
    }
    // DeleteKey ends after the removal and adds no entry.
    if (op.action == OpAction::DeleteKey) return;
    MapEntry entry;
    entry.key = key;
    entry.counter = counter;
    entry.actor = actor;
    if (op.action == OpAction::MakeObject) {
        entry.object = static_cast<std::int8_t>(op.type);
        entry.slot = create_object(obj, actor, counter, op.type);
    } else {
        entry.scalar = op.value;
    }
    std::size_t at = lo;
    while (at < hi && id_less(e[at].counter, e[at].actor, counter, actor)) ++at;
    // Most maps are small records: grow by a quarter, not by doubling, so
    // that a nine-field message does not carry room for sixteen.
    if (e.size() == e.capacity()) e.reserve(e.size() + std::max<std::size_t>(2, e.size() / 4));
    // Example: a full vector of 8 grows to 10 and one of 40 to 50; the first entry reserves 2.
    e.insert(e.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
}

// ---------------------------------------------------------------------------

Document::Document() : Document(random_actor()) {}
// Every document owns exactly one DocumentState; the default constructor supplies a random actor.
Document::Document(ActorId actor) : m_state(std::make_unique<DocumentState>(actor)) {}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

const ActorId& Document::actor() const {
    return m_state->self;
}

void Document::set_actor(const ActorId& actor) {
    // Committing first keeps the open transaction's operations under the old actor.
    commit();
    m_state->self = actor;
    m_state->self_index = m_state->actor_index(actor);
}

kivo::Result<ObjType> Document::object_type(const ObjId& obj) const {
    auto o = m_state->object_of(obj, std::nullopt);
    if (!o) return fail(o.error().message);
    return (*o)->type;
}

kivo::Result<std::optional<Value>> Document::get(const ObjId& map, std::string_view key) const {
    auto o = m_state->object_of(map, ObjType::Map);
    if (!o) return fail(o.error().message);
    auto [lo, hi] = m_state->find_range(**o, key);
    if (lo == hi) return std::optional<Value>();
    // hi - 1 is the entry with the greatest id. get_all returns every value still held at the key.
    return std::optional<Value>(m_state->to_value((*o)->entries[hi - 1]));
}

kivo::Result<std::vector<Value>> Document::get_all(const ObjId& map, std::string_view key) const {
    auto o = m_state->object_of(map, ObjType::Map);
    if (!o) return fail(o.error().message);
    auto [lo, hi] = m_state->find_range(**o, key);
    std::vector<Value> out;
    for (auto i = lo; i < hi; ++i) out.push_back(m_state->to_value((*o)->entries[i]));
    return out;
}

kivo::Result<std::optional<Value>> Document::get(const ObjId& list, std::size_t index) const {
    auto o = m_state->object_of(list, ObjType::List);
    if (!o) return fail(o.error().message);
    // An index past the visible length returns an empty optional, not a failure.
    if (index >= (*o)->visible()) return std::optional<Value>();
    auto [node, off] = (*o)->seq->find_visible(index);
    return std::optional<Value>(m_state->to_value(node, off));
}

kivo::Result<std::vector<std::string>> Document::keys(const ObjId& map) const {
    auto o = m_state->object_of(map, ObjType::Map);
    if (!o) return fail(o.error().message);
    std::vector<std::string> out;
    const auto& e = (*o)->entries;
    // Entries are sorted by name, so each key is listed once, in byte order of the names.
    for (std::size_t i = 0; i < e.size(); ++i)
        if (i == 0 || e[i].key != e[i - 1].key) out.push_back(m_state->key_names[e[i].key]);
    return out;
}

kivo::Result<std::size_t> Document::length(const ObjId& obj) const {
    auto o = m_state->object_of(obj, std::nullopt);
    if (!o) return fail(o.error().message);
    // Lists and text report their visible element count; maps count distinct keys.
    if ((*o)->type != ObjType::Map) return static_cast<std::size_t>((*o)->visible());
    std::size_t n = 0;
    const auto& e = (*o)->entries;
    for (std::size_t i = 0; i < e.size(); ++i)
        if (i == 0 || e[i].key != e[i - 1].key) ++n;
    return n;
}

kivo::Result<std::string> Document::text(const ObjId& text) const {
    auto o = m_state->object_of(text, ObjType::Text);
    if (!o) return fail(o.error().message);
    // A text object without a sequence has no characters yet.
    if (!(*o)->seq) return std::string();
    return std::string((*o)->seq->text());
}

kivo::Result<std::optional<ValueView>> Document::view(const ObjId& map, std::string_view key) const {
    auto o = m_state->object_of(map, ObjType::Map);
    if (!o) return fail(o.error().message);
    auto [lo, hi] = m_state->find_range(**o, key);
    if (lo == hi) return std::optional<ValueView>();
    const MapEntry& e = (*o)->entries[hi - 1];
    ValueView v;
    if (e.object >= 0) {
        v.object = static_cast<ObjType>(e.object);
        v.id = m_state->make_id(e.actor, e.counter, e.slot);
    } else {
        // Points into the map's entries vector, so the pointer lasts only until that map is next
        // changed.
        v.scalar = &e.scalar;
    }
    return std::optional<ValueView>(v);
}

kivo::Result<std::string_view> Document::text_view(const ObjId& text) const {
    auto o = m_state->object_of(text, ObjType::Text);
    if (!o) return fail(o.error().message);
    if (!(*o)->seq) return std::string_view();
    return (*o)->seq->text();
}

kivo::Result<std::vector<Value>> Document::values(const ObjId& list) const {
    auto o = m_state->object_of(list, ObjType::List);
    if (!o) return fail(o.error().message);
    std::vector<Value> out;
    out.reserve((*o)->visible());
    // Runs marked deleted are skipped as a whole; reserving visible() covers exactly the values
    // pushed.
    for (SeqNode* n = (*o)->first(); n; n = Sequence::next(n))
        if (!n->deleted)
            for (std::uint32_t i = 0; i < n->count; ++i) out.push_back(m_state->to_value(n, i));
    return out;
}

// ---------------------------------------------------------------------------
// Local writes: applied at once and recorded in the open transaction.

namespace {

// Does not advance max_op; each caller sets it after applying. The first operation of a
// transaction records pending_start.
std::uint64_t next_counter(DocumentState& s) {
    if (s.pending.empty()) s.pending_start = s.max_op + 1;
    return s.max_op + 1;
}

// Uses every value currently at the key as predecessors, so a write replaces all concurrent values
// at once.
std::vector<OpId> current_ids(DocumentState& s, const Object& obj, std::string_view key) {
    auto [lo, hi] = s.find_range(obj, key);
    std::vector<OpId> ids;
    for (auto i = lo; i < hi; ++i) ids.push_back(s.make_id(obj.entries[i].actor, obj.entries[i].counter));
    return ids;
}

kivo::Status map_write(DocumentState& s, const ObjId& map, std::string_view key, OpAction action,
                       Scalar value, ObjType type) {
    auto o = s.object_of(map, ObjType::Map);
    if (!o) return fail(o.error().message);
    Op op;
    op.action = action;
    op.obj = map;
    op.key = std::string(key);
    op.pred = current_ids(s, **o, key);
    // Deleting an absent key records nothing and uses no counter.
    if (action == OpAction::DeleteKey && op.pred.empty()) return {};
    op.value = std::move(value);
    op.type = type;
    auto counter = next_counter(s);
    // The operation is applied under counter before max_op moves to it; later writes then get
    // counter + 1.
    s.apply_map_op(**o, op, counter, s.self_index);
    s.max_op = counter;
    s.pending.push_back(std::move(op));
    return {};
}

// Places a new run of `count` elements, made locally, after the visible
// element before `index`; returns the run's node. A run typed straight on
// from one of our own runs extends it (and its operation) instead.
void local_insert(DocumentState& s, const ObjId& obj_id, Object& obj, std::size_t index,
                  std::string_view text, std::uint32_t chars, std::optional<ListItem> item) {
    Sequence& seq = s.sequence_of(obj);
    auto counter = next_counter(s);
    // A scalar or object takes one id; text takes one id per character.
    std::uint64_t width = item ? 1 : chars;
    SeqNode* after = nullptr;
    std::uint32_t off = 0;
    OpId ref;
    // Index 0 leaves ref at counter 0, the start of the sequence.
    if (index > 0) {
        std::tie(after, off) = seq.find_visible(index - 1);
        ref = s.make_id(after->actor, after->counter + off);
    }
    // Typing on in the same transaction grows the last operation: the pending
    // operations' ids are consecutive, so the last one ends at counter - 1.
    bool grows = false;
    if (!item && !s.pending.empty()) {
        const Op& last = s.pending.back();
        // Example: the pending InsertText holds ids 10 to 12 and the cursor follows our element
        // 12. Then counter is 13 and ref.counter + 1 == 13, so the text is appended to that
        // operation.
        grows = last.action == OpAction::InsertText && last.obj == obj_id && ref.counter + 1 == counter &&
                after->actor == s.self_index;
    }
    if (grows) {
        s.pending.back().text.append(text);
    } else {
        Op& op = s.pending.emplace_back();
        op.obj = obj_id;
        op.ref = ref;
        if (item) {
            op.action = item->object >= 0 ? OpAction::InsertObject : OpAction::Insert;
            op.value = item->scalar;
            op.type = item->object >= 0 ? static_cast<ObjType>(item->object) : ObjType::Map;
        } else {
            op.action = OpAction::InsertText;
            op.text.assign(text);
        }
    }

    // The node is extended only if we insert after its last element, the node is ours and not
    // deleted, and its ids end just before counter. Example: a node with counter 10 and count 3
    // extends when counter is 13.
    bool extends = after && off + 1 == after->count && after->actor == s.self_index &&
                   after->counter + after->count == counter && !after->deleted;
    if (extends) {
        if (item)
            seq.extend(after, std::move(*item));
        else
            seq.extend(after, text, chars);
    } else {
        // Splitting after off lets the new node sit directly after the referenced element.
        if (after && off + 1 < after->count) seq.split(after, off + 1);
        SeqNode* node = seq.make_node(s.self_index, counter);
        node->count = static_cast<std::uint32_t>(width);
        if (item)
            node->items.push_back(std::move(*item));
        else
            node->text.assign(text);
        seq.insert_after(after, node);
    }
    // max_op moves past every id the run took.
    s.max_op = counter + width - 1;
}

kivo::Status local_delete(DocumentState& s, const ObjId& obj_id, Object& obj, std::size_t index,
                          std::size_t count) {
    // Bounds are checked before any node is split. count 0 with index equal to the length passes
    // and records nothing.
    if (index > obj.visible() || count > obj.visible() - index) return fail("index out of range");
    Sequence& seq = s.sequence_of(obj);
    while (count > 0) {
        auto [node, off] = seq.find_visible(index);
        // The splits leave node starting at index and holding at most count elements. Example:
        // deleting 5 from offset 2 of a 10-element node splits at 2, then at 5, and deletes one
        // 5-element run.
        if (off > 0) node = seq.split(node, off);
        if (node->count > count) seq.split(node, static_cast<std::uint32_t>(count));
        std::uint32_t deleted = node->count;
        // The id is taken before set_deleted, because joining may merge node into a neighbour.
        OpId first = s.make_id(node->actor, node->counter);
        seq.set_deleted(node);  // may join it to its neighbours
        count -= deleted;
        // Each deleted run becomes its own DeleteSeq operation with its own counter.
        auto counter = next_counter(s);
        Op op;
        op.action = OpAction::DeleteSeq;
        op.obj = obj_id;
        op.ref = first;
        op.len = deleted;
        s.max_op = counter;
        s.pending.push_back(std::move(op));
    }
    return {};
}

}  // namespace

kivo::Status Document::put(const ObjId& map, std::string_view key, Scalar value) {
    return map_write(*m_state, map, key, OpAction::Put, std::move(value), ObjType::Map);
}

kivo::Result<ObjId> Document::put_object(const ObjId& map, std::string_view key, ObjType type) {
    auto st = map_write(*m_state, map, key, OpAction::MakeObject, Null{}, type);
    if (!st) return fail(st.error().message);
    // map_write applied MakeObject under max_op, and create_object put the new object in the last
    // slot.
    return m_state->make_id(m_state->self_index, m_state->max_op,
                            static_cast<std::uint32_t>(m_state->objects.size() - 1));
}

kivo::Status Document::delete_key(const ObjId& map, std::string_view key) {
    return map_write(*m_state, map, key, OpAction::DeleteKey, Null{}, ObjType::Map);
}

kivo::Status Document::insert(const ObjId& list, std::size_t index, Scalar value) {
    auto o = m_state->object_of(list, ObjType::List);
    if (!o) return fail(o.error().message);
    if (index > (*o)->visible()) return fail("index out of range");
    // Object field -1 marks the item as a scalar.
    local_insert(*m_state, list, **o, index, {}, 1, ListItem{std::move(value), -1, 0});
    return {};
}

kivo::Result<ObjId> Document::insert_object(const ObjId& list, std::size_t index, ObjType type) {
    auto o = m_state->object_of(list, ObjType::List);
    if (!o) return fail(o.error().message);
    if (index > (*o)->visible()) return fail("index out of range");
    // This equals the counter next_counter will give local_insert, so the object's id matches the
    // id of the operation that inserts it.
    auto counter = m_state->max_op + 1;
    auto slot = m_state->create_object(**o, m_state->self_index, counter, type);
    local_insert(*m_state, list, **o, index, {}, 1, ListItem{Null{}, static_cast<std::int8_t>(type), slot});
    return m_state->make_id(m_state->self_index, counter, slot);
}

kivo::Status Document::delete_at(const ObjId& list, std::size_t index, std::size_t count) {
    auto o = m_state->object_of(list, ObjType::List);
    if (!o) return fail(o.error().message);
    return local_delete(*m_state, list, **o, index, count);
}

kivo::Status Document::splice_text(const ObjId& text, std::size_t pos, std::size_t del,
                                   std::string_view insert) {
    auto o = m_state->object_of(text, ObjType::Text);
    if (!o) return fail(o.error().message);
    auto len = (*o)->visible();
    if (pos > len || del > len - pos) return fail("splice out of range");
    auto chars = utf8_length(insert);
    if (chars < 0) return fail("text is not valid UTF-8");
    // Deletes first and then inserts at the same position, so the new text takes the place of the
    // removed range.
    if (del > 0) {
        auto st = local_delete(*m_state, text, **o, pos, del);
        if (!st) return st;
    }
    // Inserting an empty string records no operation.
    if (chars > 0)
        local_insert(*m_state, text, **o, pos, insert, static_cast<std::uint32_t>(chars), std::nullopt);
    return {};
}

}  // namespace crdt
