#pragma once

// The inside of a crdt::Document: objects, the actor table, the history and
// the open transaction. Only the engine's own .cpp files include this.

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/result.h"
#include "platform/crdt/append_log.h"
#include "platform/crdt/byte_arena.h"
#include "platform/crdt/change.h"
#include "platform/crdt/document.h"
#include "platform/crdt/encoding.h"
#include "platform/crdt/group_memory.h"
#include "platform/crdt/sequence.h"

namespace crdt {

struct ActorHash {
    std::size_t operator()(const ActorId& a) const noexcept {
        std::size_t h;
        std::memcpy(&h, a.data(), sizeof h);
        return h;
    }
};
struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
struct HashHash {
    std::size_t operator()(const Hash& a) const noexcept {
        std::size_t h;
        std::memcpy(&h, a.data(), sizeof h);
        return h;
    }
};

// One value written at a map key. A key holds several entries only while
// concurrent writes conflict; entries of a key are sorted by id, so the last
// one is the winner.
struct MapEntry {
    std::uint32_t key = 0;  // in the document's key table
    std::uint32_t actor = 0;
    std::uint64_t counter = 0;
    Scalar scalar;
    std::int8_t object = -1;  // ObjType when the value is an object (its id is this entry's id)
    std::uint32_t slot = 0;   // the object's place in the object table
};

class ObjectGroup;

struct Object {
    using allocator_type = std::pmr::polymorphic_allocator<>;
    explicit Object(const allocator_type& memory = {}) : entries(memory) {}
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    // Takes the other's values and sequence; the group stays.
    Object& operator=(Object&& other) noexcept {
        type = other.type;
        actor = other.actor;
        counter = other.counter;
        entries = std::move(other.entries);
        std::swap(seq, other.seq);
        return *this;
    }
    ~Object() {
        if (seq) std::pmr::polymorphic_allocator<>(seq->memory()).delete_object(seq);
    }

    ObjType type = ObjType::Map;
    std::uint32_t actor = 0;  // the id of the operation that made it
    std::uint64_t counter = 0;
    std::pmr::vector<MapEntry> entries;  // maps: sorted by (key bytes, id)
    Sequence* seq = nullptr;             // lists and text, once they have held an element; owned
    ObjectGroup* group = nullptr;        // where it lives

    std::uint64_t visible() const { return seq ? seq->visible() : 0; }
    SeqNode* first() const { return seq ? seq->first() : nullptr; }
};

// Objects that live side by side in memory. A list that is not inside
// another list keeps its elements, and everything inside them, in a group of
// its own: reading such a list then walks memory in order, however many other
// lists were written to in between. Everything else lives in the document's
// main group.
class ObjectGroup {
public:
    // A group with memory of its own, in blocks of `blocks`.
    explicit ObjectGroup(ByteArena& blocks)
        : m_memory(std::make_unique<GroupMemory>(blocks)), m_objects(m_memory.get()) {}
    // A group drawing straight from `memory`.
    explicit ObjectGroup(std::pmr::memory_resource* memory) : m_objects(memory) {}
    ObjectGroup(const ObjectGroup&) = delete;
    ObjectGroup& operator=(const ObjectGroup&) = delete;

    std::pmr::memory_resource* memory() const { return m_objects.get_allocator().resource(); }
    // A new empty object; it never moves.
    Object& make() {
        Object& o = m_objects.emplace_back();
        o.group = this;
        return o;
    }

private:
    std::unique_ptr<GroupMemory> m_memory;
    std::pmr::deque<Object> m_objects;
};

// Slot -> object. A slot is empty while the object is still packed in the
// snapshot the document was loaded from. Chunks are allocated on first use,
// so a large table of packed objects costs little.
class ObjectTable {
public:
    std::size_t size() const { return m_size; }
    Object* at(std::size_t slot) const {
        const auto& chunk = m_chunks[slot >> chunk_bits];
        return chunk ? chunk[slot & chunk_mask] : nullptr;
    }
    void set(std::size_t slot, Object* obj) {
        auto& chunk = m_chunks[slot >> chunk_bits];
        if (!chunk) chunk = std::make_unique<Object*[]>(chunk_size);
        chunk[slot & chunk_mask] = obj;
    }
    void resize(std::size_t n) {
        m_size = n;
        m_chunks.resize((n + chunk_size - 1) >> chunk_bits);
    }
    std::uint32_t push(Object* obj) {
        resize(m_size + 1);
        set(m_size - 1, obj);
        return static_cast<std::uint32_t>(m_size - 1);
    }

private:
    static constexpr std::size_t chunk_bits = 12;
    static constexpr std::size_t chunk_size = std::size_t{1} << chunk_bits;
    static constexpr std::size_t chunk_mask = chunk_size - 1;
    std::vector<std::unique_ptr<Object*[]>> m_chunks;
    std::size_t m_size = 0;
};

// A block of a loaded snapshot's objects, decoded on first use.
struct StateBlock {
    std::uint32_t first = 0;  // its first slot; it runs to the next block's
    std::size_t offset = 0;   // of its zstd frame in DocumentState::packed
    std::size_t length = 0;
    bool decoded = false;
};

// A change in the history, kept compact: all of it is encoded in the
// document's byte arena (record_bytes: the dependencies as history indices,
// then the length of the rest, the actor, sequence number, first counter,
// time, operation count and message length as varints, the operations with
// the document's actor numbers and the message). A keystroke's change
// allocates nothing of its own, and takes 8 bytes besides its encoding.
// Hashes are computed when first needed: a local change's hash depends on
// its dependencies' hashes, and hashing each keystroke's change as it is
// made would cost more than making it.
struct Record {
    static constexpr std::size_t max_deps = (std::size_t{1} << 24) - 1;
    std::uint64_t at : 40 = 0;  // in record_bytes
    std::uint64_t deps_count : 24 = 0;
};

// A record's fields, decoded.
struct RecordHead {
    std::uint32_t actor = 0;
    std::uint64_t seq = 0;
    std::uint64_t start_op = 0;
    std::int64_t time = 0;
    std::uint64_t op_count = 0;
    std::span<const std::uint8_t> ops;
    std::string_view message;
};

class DocumentState {
public:
    explicit DocumentState(const ActorId& actor);

    // Objects and actors.
    // Lookups decode the block of a loaded snapshot that holds the object
    // when it is still packed; a lookup without a valid slot hint decodes
    // them all once and indexes the slots.
    Object* object(const ObjId& id);
    std::optional<std::uint32_t> slot_of(const ObjId& id);
    kivo::Result<Object*> object_of(const ObjId& id, std::optional<ObjType> want);
    Object* materialize(std::uint32_t slot) {
        if (Object* o = objects.at(slot)) return o;
        return decode_slot(slot);
    }
    Object* decode_slot(std::uint32_t slot);
    kivo::Status materialize_all();
    kivo::Status decode_block(std::size_t block);  // state_codec.cpp
    std::uint32_t actor_index(const ActorId& actor);
    std::optional<std::uint32_t> find_actor(const ActorId& actor) const;
    ObjId make_id(std::uint32_t actor, std::uint64_t counter, std::uint32_t slot = 0) const {
        return {counter, actors[actor], slot};
    }
    // Orders operation ids as (counter, actor bytes).
    bool id_less(std::uint64_t c1, std::uint32_t a1, std::uint64_t c2, std::uint32_t a2) const {
        if (c1 != c2) return c1 < c2;
        return actors[a1] < actors[a2];
    }
    Value to_value(const MapEntry& e) const;
    Value to_value(const SeqNode* node, std::uint32_t offset) const;

    // Keys. A key that was never written is in no map.
    std::optional<std::uint32_t> find_key(std::string_view key) const;
    std::uint32_t intern_key(std::string_view key);
    // The entries of `key` (an interned key): [first, second); when there
    // are none, both are where the key's entries would go.
    std::pair<std::size_t, std::size_t> key_range(const Object& obj, std::uint32_t key) const;
    // The same for a key that may not be interned: empty when it is not.
    std::pair<std::size_t, std::size_t> find_range(const Object& obj, std::string_view key) const;

    // Map primitives shared by local and remote writes.
    void apply_map_op(Object& obj, const Op& op, std::uint64_t counter, std::uint32_t actor);
    // A new empty object inside `parent`; returns its slot in the object table.
    std::uint32_t create_object(Object& parent, std::uint32_t actor, std::uint64_t counter, ObjType type);
    // The group that holds what is inside `obj`: its sequence and its children.
    ObjectGroup& inner_group(Object& obj);
    Sequence& sequence_of(Object& obj) {
        if (!obj.seq) {
            auto* memory = inner_group(obj).memory();
            obj.seq = std::pmr::polymorphic_allocator<>(memory).new_object<Sequence>(
                obj.type == ObjType::Text, memory);
        }
        return *obj.seq;
    }

    // Remote operations.
    kivo::Status check_change(const Change& change);
    void apply_remote(const Change& change);

    // History. A loaded snapshot leaves its records packed until something
    // needs them (sync, saving, hashes of old changes): reading and editing
    // the state never does.
    std::size_t change_total() const { return history_base + history.size(); }
    Record& record(std::size_t index) { return history[index - history_base]; }
    kivo::Status ensure_history();
    kivo::Status ensure_hashes();
    // The hash of one change, hashing only what it depends on that is not
    // hashed yet. Null when the packed history it needs is damaged.
    const Hash* hash_at(std::uint32_t index);
    void commit_pending(std::string message, std::optional<std::int64_t> time_ms);
    std::uint32_t add_record(const Change& change, std::span<const std::uint32_t> deps,
                             std::optional<Hash> hash);
    // The change at a history index (which must be unpacked), with its
    // dependencies' hashes unless told otherwise (none when those cannot be
    // had).
    Change change_at(std::size_t index, bool with_deps = true);
    Record make_record(const Change& change, std::span<const std::uint32_t> deps);
    std::span<const std::uint32_t> deps_of(const Record& r) const {
        return {reinterpret_cast<const std::uint32_t*>(record_bytes.at(r.at)),
                static_cast<std::size_t>(r.deps_count)};
    }
    RecordHead head_of(const Record& r) const;
    kivo::Status unpack_history();
    kivo::Status receive(std::vector<Change> changes);

    ActorId self;
    std::uint32_t self_index = 0;
    std::vector<ActorId> actors;
    std::unordered_map<ActorId, std::uint32_t, ActorHash> actor_ids;
    std::vector<std::uint64_t> actor_seq;     // by actor index: last change sequence number
    std::vector<std::uint64_t> actor_max_op;  // by actor index: last operation counter
    // The object table: slot 0 is the root. Objects live in groups and never
    // move. A list's own group holds the sequence of that list, which lives in
    // the main group: the groups of lists are declared first, so that they
    // outlive the main group. Their memory comes in blocks of group_blocks.
    ObjectTable objects;
    ByteArena group_blocks;
    std::unordered_map<const Object*, std::unique_ptr<ObjectGroup>> list_groups;
    ObjectGroup main_group{std::pmr::new_delete_resource()};
    // By actor index: (counter, slot) of the actor's objects, ascending, as
    // an actor's operation counters only grow. Built on the first lookup
    // without a slot hint (objects_indexed).
    std::vector<std::vector<std::pair<std::uint64_t, std::uint32_t>>> object_slots;
    bool objects_indexed = false;
    // A loaded snapshot's objects: slots [0, blocks' end) are decoded from
    // `packed` block by block, with these actor and key numbers.
    std::vector<StateBlock> blocks;
    std::vector<std::uint32_t> snapshot_actors;
    std::vector<std::uint32_t> snapshot_keys;
    std::uint32_t snapshot_objects = 0;
    std::vector<bool> snapshot_children;  // slots some decoded entry or element holds
    std::string state_error;              // why a block failed to decode
    std::vector<std::string> key_names;
    std::unordered_map<std::string, std::uint32_t, KeyHash, std::equal_to<>> key_ids;
    // Keys looked up lately, by a cheap hash of their bytes (key number + 1;
    // 0 when empty): the same few field names are read again and again.
    mutable std::array<std::uint32_t, 64> recent_keys{};
    std::uint64_t max_op = 0;

    AppendLog<Record> history;  // records [history_base, change_total()); they never move
    std::size_t history_base = 0;
    std::vector<std::uint64_t> packed_seq;  // by actor index: the last sequence number packed
    ByteArena record_bytes;
    Writer record_writer;  // scratch of make_record
    Writer record_prefix;  // scratch of make_record: the encoding's length
    // The snapshot the document was loaded from, while packed objects or
    // records [0, history_base) remain in it.
    std::vector<std::uint8_t> packed;
    void release_packed();
    std::string history_error;                             // why the packed history failed to unpack
    std::vector<Hash> hashes;                              // of records [0, hashes.size())
    std::unordered_map<std::uint32_t, Hash> loose_hashes;  // known hashes past that prefix
    // Records [first, second) all have a hash, in `hashes` or loose.
    std::pair<std::size_t, std::size_t> hashed_run{0, 0};
    std::unordered_map<Hash, std::uint32_t, HashHash> by_hash;
    std::vector<std::uint32_t> heads;
    std::vector<std::pair<Hash, Change>> buffered;
    std::uint64_t op_total = 0;

    // Scratch space of check_change, kept to spare allocations.
    struct InsertedRange {
        ObjId obj;
        std::uint64_t first, end;
    };
    std::unordered_map<ObjId, ObjType> scratch_created;
    std::vector<InsertedRange> scratch_inserted;

    // The open transaction.
    std::vector<Op> pending;
    std::vector<std::uint32_t> commit_deps;  // scratch of commit_pending
    std::uint64_t pending_start = 0;
};

}  // namespace crdt
