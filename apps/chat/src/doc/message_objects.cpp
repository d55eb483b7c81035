/*
 * Maps each recorded document object to the message map it lies in, using sixteen-byte rows keyed
 * by a packed object id. `pack` gives each actor a small number and joins it with the counter. A
 * message map's own row stores its channel and deletion flag under the `map_row` bit, and any
 * other object's row stores its map's packed id, so `find` takes at most one extra lookup. New
 * rows go to `m_recent` and are merged into the ordered `m_sorted` in batches. `row` scans the
 * recent rows newest first, then binary-searches the sorted ones.
 */
#include "apps/chat/src/doc/message_objects.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace chat {

namespace {

// The low 20 bits of a packed id hold the actor's number and the 43 bits above hold the counter,
// which leaves bit 63 free for `map_row`.
constexpr unsigned actor_bits = 20;
constexpr std::uint64_t max_counter = (std::uint64_t{1} << (63 - actor_bits)) - 1;
// Marks a message map's row; packed ids never reach this bit.
constexpr std::uint64_t map_row = std::uint64_t{1} << 63;
// A map row keeps its channel number in the low 32 bits, so the deletion flag sits just above
// them.
constexpr std::uint64_t deleted_bit = std::uint64_t{1} << 32;

std::uint64_t map_value(std::uint32_t channel, bool deleted) {
    return map_row | (deleted ? deleted_bit : 0) | channel;
}
// This also forms the mask `unpack` uses for the actor field, since actor numbers run from 0 to
// max_actors minus one.
constexpr std::uint32_t max_actors = 1u << actor_bits;
// Past this many unsorted rows a lookup's linear scan costs more than a merge.
constexpr std::size_t recent_limit = 256;

}  // namespace

// Reads the actor's first sixteen bytes as two 64-bit words. It multiplies the second by a fixed
// constant before the xor, so the two halves do not cancel.
std::size_t MessageObjects::ActorHash::operator()(const crdt::ActorId& actor) const noexcept {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, actor.data(), 8);
    std::memcpy(&b, actor.data() + 8, 8);
    return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
}

// An actor gets the next number the first time it is seen. When the table of actors is full, the
// new entry is erased again, so a failed pack leaves nothing behind. For example, counter 5 for
// actor number 3 packs to (5 << 20) | 3 = 5242883.
std::optional<std::uint64_t> MessageObjects::pack(const crdt::ObjId& id) {
    if (id.counter > max_counter) return std::nullopt;
    auto [it, inserted] = m_actor_numbers.try_emplace(id.actor, static_cast<std::uint32_t>(m_actors.size()));
    if (inserted) {
        if (m_actors.size() >= max_actors) {
            m_actor_numbers.erase(it);
            return std::nullopt;
        }
        m_actors.push_back(id.actor);
    }
    return (id.counter << actor_bits) | it->second;
}

// This form only looks up. An actor never packed cannot appear in any row, so it yields nullopt
// without being added.
std::optional<std::uint64_t> MessageObjects::packed(const crdt::ObjId& id) const {
    if (id.counter > max_counter) return std::nullopt;
    auto it = m_actor_numbers.find(id.actor);
    if (it == m_actor_numbers.end()) return std::nullopt;
    return (id.counter << actor_bits) | it->second;
}

// This reverses `pack`. The key must come from `pack`, because `m_actors` is indexed without a
// check.
crdt::ObjId MessageObjects::unpack(std::uint64_t key) const {
    crdt::ObjId id;
    id.counter = key >> actor_bits;
    id.actor = m_actors[key & (max_actors - 1)];
    return id;
}

MessageObjects::Row* MessageObjects::row(std::uint64_t object) {
    return const_cast<Row*>(std::as_const(*this).row(object));
}

const MessageObjects::Row* MessageObjects::row(std::uint64_t object) const {
    // The newest rows first: a message put again (re-read) wins.
    for (auto it = m_recent.rbegin(); it != m_recent.rend(); ++it)
        if (it->object == object) return &*it;
    // The binary search relies on `m_sorted` being ordered by object, which the merge in `put`
    // keeps.
    auto at = std::lower_bound(m_sorted.begin(), m_sorted.end(), object,
                               [](const Row& r, std::uint64_t o) { return r.object < o; });
    return at != m_sorted.end() && at->object == object ? &*at : nullptr;
}

void MessageObjects::put(const crdt::ObjId& object, const crdt::ObjId& message, std::uint32_t channel) {
    auto const o = pack(object);
    auto const m = pack(message);
    if (!o || !m) return;
    // An object that is its own message is the map itself, and its row holds the channel with the
    // deletion flag clear. Any other object's row holds the message's packed id, which never has
    // bit 63 set.
    auto const value = *o == *m ? map_value(channel, false) : *m;
    // An existing row is overwritten in place, so putting a map again also clears its deletion
    // flag.
    if (Row* existing = row(*o)) {
        existing->value = value;
        return;
    }
    m_recent.push_back({*o, value});
    // At `recent_limit` rows, the batch is sorted, appended after the sorted rows and merged in
    // place. `put` never appends an object that already has a row, so `m_sorted` gains no
    // duplicates.
    if (m_recent.size() < recent_limit) return;
    auto by_object = [](const Row& a, const Row& b) { return a.object < b.object; };
    std::sort(m_recent.begin(), m_recent.end(), by_object);
    auto const middle = static_cast<std::ptrdiff_t>(m_sorted.size());
    m_sorted.insert(m_sorted.end(), m_recent.begin(), m_recent.end());
    std::inplace_merge(m_sorted.begin(), m_sorted.begin() + middle, m_sorted.end(), by_object);
    m_recent.clear();
}

void MessageObjects::mark_deleted(const crdt::ObjId& message) {
    auto const m = packed(message);
    if (!m) return;
    // Only a map's row takes the flag. An inner object's row, or an id with no row, is left
    // unchanged.
    if (Row* found = row(*m); found && (found->value & map_row)) found->value |= deleted_bit;
}

std::optional<MessageObjects::Owner> MessageObjects::find(const crdt::ObjId& object) const {
    auto const o = packed(object);
    if (!o) return std::nullopt;
    const Row* found = row(*o);
    // An inner object's row names its map, and one more lookup reaches the map's row. If that
    // lookup finds no map row, the result is nullopt.
    if (found && !(found->value & map_row)) found = row(found->value);
    if (!found || !(found->value & map_row)) return std::nullopt;
    return Owner{unpack(found->object), static_cast<std::uint32_t>(found->value & 0xffffffffu),
                 (found->value & deleted_bit) != 0};
}

}  // namespace chat
