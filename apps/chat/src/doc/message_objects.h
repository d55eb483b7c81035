#pragma once

// Which message each document object that can change a message's search
// entry belongs to: the message map itself, its text and its attachment. A
// change names the objects it writes to, never the message around them, so
// following changes across the whole workspace needs this table; it is kept
// compact (a few dozen bytes per message) because it covers every message.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/crdt/types.h"

namespace chat {

class MessageObjects {
public:
    struct Owner {
        crdt::ObjId message;        // the message map
        std::uint32_t channel = 0;  // a number the caller gave it
        bool deleted = false;       // the message map left its list
    };

    // Records that `object` lies in `message` of channel number `channel`.
    void put(const crdt::ObjId& object, const crdt::ObjId& message, std::uint32_t channel);
    // Marks a message map as deleted: objects inside it no longer bring it back.
    void mark_deleted(const crdt::ObjId& message);
    std::optional<Owner> find(const crdt::ObjId& object) const;
    std::size_t size() const { return m_sorted.size() + m_recent.size(); }

private:
    // Sixteen bytes a row, as there are two or three per message. A message
    // map's row holds its channel and deletion mark (with `map_row` set in
    // `value`); another object's row holds its message map's id, which
    // finds the map's row.
    struct Row {
        std::uint64_t object = 0;
        std::uint64_t value = 0;
    };
    struct ActorHash {
        std::size_t operator()(const crdt::ActorId& actor) const noexcept;
    };

    // An object id packed into 63 bits: its counter and the actor's number
    // here. Ids that do not fit (counters past 2^43, over a million actors)
    // are not recorded.
    std::optional<std::uint64_t> pack(const crdt::ObjId& id);
    std::optional<std::uint64_t> packed(const crdt::ObjId& id) const;
    crdt::ObjId unpack(std::uint64_t key) const;
    Row* row(std::uint64_t object);
    const Row* row(std::uint64_t object) const;

    std::vector<crdt::ActorId> m_actors;
    std::unordered_map<crdt::ActorId, std::uint32_t, ActorHash> m_actor_numbers;
    // Rows sorted by object, and the rows put since the last merge (few),
    // so that a put costs no more than an append.
    std::vector<Row> m_sorted;
    std::vector<Row> m_recent;
};

}  // namespace chat
