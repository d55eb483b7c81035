#pragma once

// The values a document holds and the identifiers that name them.

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace crdt {

// 16 bytes that identify one writer of a document (one process, one device).
using ActorId = std::array<std::uint8_t, 16>;

// SHA-256 of a change's canonical encoding; a change's identity.
using Hash = std::array<std::uint8_t, 32>;

std::string to_hex(const ActorId& actor);
std::string to_hex(const Hash& hash);
std::optional<ActorId> actor_from_hex(std::string_view hex);
std::optional<Hash> hash_from_hex(std::string_view hex);
ActorId random_actor();

enum class ObjType : std::uint8_t { Map = 0, List = 1, Text = 2 };
const char* to_string(ObjType type);

// An object's id: the id of the operation that created it. The root map
// has counter 0 and an all-zero actor. Ids are the same on every replica.
struct ObjId {
    std::uint64_t counter = 0;
    ActorId actor{};
    // Where the document that handed out this id keeps the object. Only a
    // hint that spares a lookup: checked on every use, never part of the
    // identity, meaningless to other documents.
    std::uint32_t slot = 0;

    static ObjId root() { return {}; }
    bool is_root() const { return counter == 0; }
    bool operator==(const ObjId& o) const { return counter == o.counter && actor == o.actor; }
};

std::string to_string(const ObjId& id);

// Scalar kinds beyond the plain ones. Counter and timestamp are stored and
// read back with their kind; the engine does no arithmetic on them.
struct Null {
    bool operator==(const Null&) const = default;
};
struct Counter {
    std::int64_t value = 0;
    bool operator==(const Counter&) const = default;
};
struct Timestamp {
    std::int64_t millis = 0;
    bool operator==(const Timestamp&) const = default;
};
using Bytes = std::vector<std::uint8_t>;

// Index order of the alternatives is part of the encoding; append only.
using Scalar =
    std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string, Counter, Timestamp, Bytes>;

// What a read yields: either a scalar or a reference to a nested object.
struct Value {
    Scalar scalar;
    std::optional<ObjType> object;  // set when the value is an object
    ObjId id;                       // the object's id when `object` is set

    bool is_object() const { return object.has_value(); }
    bool is_object(ObjType type) const { return object == type; }
    const std::string* as_string() const { return is_object() ? nullptr : std::get_if<std::string>(&scalar); }
    const std::int64_t* as_int() const { return is_object() ? nullptr : std::get_if<std::int64_t>(&scalar); }
    const bool* as_bool() const { return is_object() ? nullptr : std::get_if<bool>(&scalar); }
    bool operator==(const Value&) const = default;
};

// A read that copies nothing: the scalar stays in the document. Valid until
// the document next changes.
struct ValueView {
    const Scalar* scalar = nullptr;  // null when the value is an object
    std::optional<ObjType> object;
    ObjId id;  // the object's id when `object` is set

    bool is_object() const { return object.has_value(); }
    bool is_object(ObjType type) const { return object == type; }
    const std::string* as_string() const { return scalar ? std::get_if<std::string>(scalar) : nullptr; }
    const std::int64_t* as_int() const { return scalar ? std::get_if<std::int64_t>(scalar) : nullptr; }
    const bool* as_bool() const { return scalar ? std::get_if<bool>(scalar) : nullptr; }
};

// A map key with its current value, as a map_views read yields it.
struct EntryView {
    std::string_view key;
    ValueView value;
};

}  // namespace crdt

template <>
struct std::hash<crdt::ObjId> {
    std::size_t operator()(const crdt::ObjId& id) const noexcept {
        std::uint64_t a;
        std::uint64_t b;
        std::memcpy(&a, id.actor.data(), 8);
        std::memcpy(&b, id.actor.data() + 8, 8);
        std::uint64_t h = id.counter * 0x9E3779B97F4A7C15ull;
        h ^= a + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
        h ^= b + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        return static_cast<std::size_t>(h);
    }
};
