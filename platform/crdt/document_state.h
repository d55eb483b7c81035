#pragma once

// The inside of a crdt::Document: objects, the actor table, the history and
// the open transaction. Only the engine's own .cpp files include this.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/result.h"
#include "platform/crdt/change.h"
#include "platform/crdt/document.h"
#include "platform/crdt/sequence.h"

namespace crdt {

struct ActorHash {
    std::size_t operator()(const ActorId& a) const noexcept {
        std::size_t h;
        std::memcpy(&h, a.data(), sizeof h);
        return h;
    }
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
    std::string key;
    std::uint64_t counter = 0;
    std::uint32_t actor = 0;
    std::int8_t object = -1;  // ObjType when the value is an object (its id is this entry's id)
    Scalar scalar;
};

struct Object {
    ObjType type = ObjType::Map;
    std::vector<MapEntry> entries;  // maps: sorted by (key, id)
    std::unique_ptr<Sequence> seq;  // lists and text
};

// A change in the history, kept compact: the operations encoded with the
// document's actor numbers, and the dependencies as indices. Hashes are
// computed when first needed: a local change's hash depends on its
// dependencies' hashes, and hashing each keystroke's change as it is made
// would cost more than making it.
struct Record {
    std::uint64_t seq = 0;
    std::uint64_t start_op = 0;
    std::uint64_t max_op = 0;
    std::int64_t time = 0;
    std::uint32_t actor = 0;
    std::uint32_t op_count = 0;
    std::vector<std::uint32_t> deps;
    std::vector<std::uint8_t> ops;
    std::string message;
};

class DocumentState {
public:
    explicit DocumentState(const ActorId& actor);

    // Objects and actors.
    Object* object(const ObjId& id) const;
    kivo::Result<Object*> object_of(const ObjId& id, std::optional<ObjType> want) const;
    std::uint32_t actor_index(const ActorId& actor);
    std::optional<std::uint32_t> find_actor(const ActorId& actor) const;
    ObjId make_id(std::uint32_t actor, std::uint64_t counter) const { return {counter, actors[actor]}; }
    // Orders operation ids as (counter, actor bytes).
    bool id_less(std::uint64_t c1, std::uint32_t a1, std::uint64_t c2, std::uint32_t a2) const {
        if (c1 != c2) return c1 < c2;
        return actors[a1] < actors[a2];
    }
    Value to_value(const MapEntry& e) const;
    Value to_value(const SeqNode* node, std::uint32_t offset) const;

    // Map primitives shared by local and remote writes.
    std::pair<std::size_t, std::size_t> key_range(const Object& obj, std::string_view key) const;
    void apply_map_op(Object& obj, const Op& op, std::uint64_t counter, std::uint32_t actor);
    Object& create_object(const ObjId& id, ObjType type);

    // Remote operations.
    kivo::Status check_change(const Change& change);
    void apply_remote(const Change& change);

    // History.
    void ensure_hashes();
    void commit_pending(std::string message, std::optional<std::int64_t> time_ms);
    std::uint32_t add_record(const Change& change, std::vector<std::uint32_t> deps, std::optional<Hash> hash);
    // The change at a history index; its deps are filled once it is hashed.
    Change change_at(std::size_t index) const;
    kivo::Status receive(std::vector<Change> changes);

    ActorId self;
    std::uint32_t self_index = 0;
    std::vector<ActorId> actors;
    std::unordered_map<ActorId, std::uint32_t, ActorHash> actor_ids;
    std::vector<std::uint64_t> actor_seq;     // by actor index: last change sequence number
    std::vector<std::uint64_t> actor_max_op;  // by actor index: last operation counter
    std::unordered_map<ObjId, Object> objects;  // nodes: objects never move
    std::uint64_t max_op = 0;

    std::deque<Record> history;  // a deque: records never move as it grows
    std::vector<Hash> hashes;  // of history[0, hashes.size())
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
    std::uint64_t pending_start = 0;
};

}  // namespace crdt
