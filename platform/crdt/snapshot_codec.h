#pragma once

// The two halves of a snapshot (see README.md): the state, which opening a
// document decodes at once, and the history, which stays packed until it is
// needed. Only snapshot.cpp and state_codec.cpp include this.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/base/result.h"
#include "platform/crdt/document_state.h"
#include "platform/crdt/encoding.h"

namespace crdt {

// Where the history keeps a value that the state holds as well: saving
// writes such values once, in the state.
struct StateValues {
    explicit StateValues(DocumentState* s) : state(s) {}

    // A map entry written by operation `id` still holds its value.
    const Scalar* put_value(const ObjId& obj, std::string_view key, const OpId& id) const;
    // The characters `first` .. `first + count - 1` of `actor`, all still
    // visible, as UTF-8; false when any is gone.
    bool visible_text(const ObjId& obj, const ActorId& actor, std::uint64_t first, std::uint64_t count,
                      std::string& out) const;
    // The element right before element (actor, counter) of list or text
    // `obj`, tombstones included: counter 0 when it is the first, nothing
    // when the state has no such element.
    std::optional<OpId> predecessor(const ObjId& obj, const ActorId& actor, std::uint64_t counter) const;
    // What the operation with id (actor, counter) most likely is, when it
    // works on `obj`: an insertion of the element that the state holds
    // with that id, else a deletion; a put in maps.
    OpAction likely_action(const ObjId& obj, const ActorId& actor, std::uint64_t counter) const;
    // Walking from element `from` of `obj` back (Walk::Back) or on
    // (Walk::On), the first element that the state shows deleted, that
    // `gone` does not hold and whose counter is below `below`: what a
    // backspace, or a forward delete, after deleting `from` deletes. Nothing
    // when there is none within a few steps.
    enum class Walk { Back, On };
    std::optional<OpId> next_deleted(const ObjId& obj, const OpId& from, std::uint64_t below,
                                     const std::unordered_set<OpId>& gone, Walk walk) const;
    // Appends to `out` the characters of `text`, inserted by `actor` from
    // `first` on into `obj`, that the state does not show (deleted since).
    void hidden_text(const ObjId& obj, const ActorId& actor, std::uint64_t first, std::string_view text,
                     std::string& out) const;
    // The reverse: the `count` characters from `first` on, those the state
    // shows taken from it, the others read in order from `hidden` at `pos`.
    // False when `hidden` runs out or is not UTF-8.
    bool inserted_text(const ObjId& obj, const ActorId& actor, std::uint64_t first, std::uint64_t count,
                       std::string_view hidden, std::size_t& pos, std::string& out) const;

    DocumentState* state = nullptr;

private:
    // A change works on a few objects, mostly by one actor: the last
    // lookups are kept.
    Object* find(const ObjId& obj) const;
    std::optional<std::uint32_t> find(const ActorId& actor) const;
    struct Found {
        ObjId id;
        Object* object = nullptr;
    };
    mutable std::array<Found, 4> m_found{};
    mutable std::size_t m_found_next = 0;
    mutable ActorId m_actor{};
    mutable std::optional<std::uint32_t> m_actor_index;
};

// The whole state: objects with their entries and elements (tombstones
// included), actors, keys, counters and heads.
void write_state(DocumentState& s, Writer& out);
// Sets up `s` (a fresh state) from the state half at [offset, offset +
// length) of s.packed: counters, heads, keys and the block table, and decodes
// the first block (the root's). Every block is validated as it is decoded,
// so that hostile bytes are an error, never a broken document.
kivo::Status read_state(DocumentState& s, std::size_t offset, std::size_t length);

// Moves `pos` past `count` UTF-8 characters of `s`; false when they are not
// there or not well-formed.
bool skip_utf8(std::string_view s, std::size_t& pos, std::uint64_t count);

std::vector<std::uint8_t> zstd_pack(std::span<const std::uint8_t> bytes, int level);
kivo::Result<std::vector<std::uint8_t>> zstd_unpack(std::span<const std::uint8_t> bytes);

}  // namespace crdt
