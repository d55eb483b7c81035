/*
 * Typed access to the CRDT document's maps, lists, text objects and scalars. Every reader goes
 * through read, which turns a failed lookup or an absent value into an empty optional, and the
 * typed getters then check the kind. Object writers reuse an object of the right kind or put a new
 * one at the key, and stop the program if that fails. Scalar writers write only when the value
 * differs from the single value already stored, so writing a record again adds nothing to the open
 * transaction.
 */
#include "apps/chat/src/doc/fields.h"

#include <cmath>
#include <limits>
#include <string>

#include "platform/base/contract.h"

namespace chat {

std::string stop_text(std::string_view message) {
    return "kivo-chat: " + std::string(message);
}

namespace {

std::optional<crdt::Value> read(const Document& doc, const ObjId& obj, std::string_view key) {
    auto v = doc.get(obj, key);
    // Both layers of the lookup result must be present: a failed lookup, such as one on an object
    // that does not exist, and an absent key both read as nothing.
    if (!v || !*v) return std::nullopt;
    return std::move(**v);
}

std::optional<ObjId> object_at(const Document& doc, const ObjId& parent, std::string_view key,
                               crdt::ObjType type) {
    auto v = read(doc, parent, key);
    // A scalar, or an object of another type, reads as no object; ensure relies on this to replace
    // it.
    if (!v || !v->is_object(type)) return std::nullopt;
    return v->id;
}

ObjId ensure(Document& doc, const ObjId& parent, std::string_view key, crdt::ObjType type,
             std::string_view stop_message) {
    if (auto id = object_at(doc, parent, key, type)) return *id;
    // Putting a new object replaces what was at the key: a string, or a map when a list is asked
    // for.
    auto made = doc.put_object(parent, key, type);
    // On failure the program stops with the message, for example "put map".
    KIVO_VERIFY(made.has_value(), stop_text(stop_message));
    return *made;
}

// The stored value at the key is already exactly `value` (one value, no
// conflict), so writing it again would change nothing.
bool already(const Document& doc, const ObjId& obj, std::string_view key, const crdt::Scalar& value) {
    // get_all returns every concurrent value at the key; after a conflicting merge there are two,
    // and the write goes ahead so that it settles the conflict.
    auto all = doc.get_all(obj, key);
    // Scalar is compared as a variant, so kind counts: integer 3 is not equal to string "x", and
    // writing it is a change.
    return all && all->size() == 1 && !all->front().is_object() && all->front().scalar == value;
}

void put_scalar(Document& doc, const ObjId& obj, std::string_view key, crdt::Scalar value) {
    if (already(doc, obj, key, value)) return;
    (void)doc.put(obj, key, std::move(value));
}

}  // namespace

ObjId ensure_map(Document& doc, const ObjId& parent, std::string_view key) {
    return ensure(doc, parent, key, crdt::ObjType::Map, "put map");
}
ObjId ensure_list(Document& doc, const ObjId& parent, std::string_view key) {
    return ensure(doc, parent, key, crdt::ObjType::List, "put list");
}
ObjId ensure_text(Document& doc, const ObjId& parent, std::string_view key) {
    return ensure(doc, parent, key, crdt::ObjType::Text, "put text");
}

std::optional<ObjId> get_map(const Document& doc, const ObjId& parent, std::string_view key) {
    return object_at(doc, parent, key, crdt::ObjType::Map);
}
std::optional<ObjId> get_list(const Document& doc, const ObjId& parent, std::string_view key) {
    return object_at(doc, parent, key, crdt::ObjType::List);
}
std::optional<ObjId> get_text(const Document& doc, const ObjId& parent, std::string_view key) {
    return object_at(doc, parent, key, crdt::ObjType::Text);
}

std::optional<std::string> get_string(const Document& doc, const ObjId& obj, std::string_view key) {
    auto v = read(doc, obj, key);
    if (!v) return std::nullopt;
    if (auto s = v->as_string()) return *s;
    return std::nullopt;
}

std::optional<std::int64_t> integer_of(const crdt::Value& v) {
    if (v.is_object()) return std::nullopt;
    // Integers, counters and timestamps come back unchanged, while unsigned values above the
    // signed maximum give the maximum; for example 2^64-1 reads as 2^63-1.
    if (auto i = std::get_if<std::int64_t>(&v.scalar)) return *i;
    // Unsigned values past the signed range saturate, as floats do, rather
    // than wrap to a negative number.
    if (auto u = std::get_if<std::uint64_t>(&v.scalar))
        return *u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(*u);
    if (auto c = std::get_if<crdt::Counter>(&v.scalar)) return c->value;
    if (auto t = std::get_if<crdt::Timestamp>(&v.scalar)) return t->millis;
    if (auto d = std::get_if<double>(&v.scalar)) {
        // NaN has no integer value and reads as 0.
        if (std::isnan(*d)) return 0;
        // 2^63 is exactly representable; anything at or beyond it saturates.
        if (*d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
        // -2^63 is exactly the int64 minimum, so values at or below it give the minimum.
        if (*d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
        // Every value that reaches here lies strictly inside the int64 range, so the cast is
        // defined; trunc rounds toward zero, giving 2.9 as 2 and -2.9 as -2.
        return static_cast<std::int64_t>(std::trunc(*d));
    }
    // Strings, booleans and null are not numbers and read as nothing.
    return std::nullopt;
}

std::optional<std::int64_t> get_integer(const Document& doc, const ObjId& obj, std::string_view key) {
    auto v = read(doc, obj, key);
    if (!v) return std::nullopt;
    return integer_of(*v);
}

std::optional<bool> get_boolean(const Document& doc, const ObjId& obj, std::string_view key) {
    auto v = read(doc, obj, key);
    if (!v) return std::nullopt;
    if (auto b = v->as_bool()) return *b;
    return std::nullopt;
}

std::optional<std::string> get_text_content(const Document& doc, const ObjId& obj, std::string_view key) {
    auto id = object_at(doc, obj, key, crdt::ObjType::Text);
    if (!id) return std::nullopt;
    // A text object whose content cannot be read counts as no text.
    auto t = doc.text(*id);
    if (!t) return std::nullopt;
    return std::move(*t);
}

std::optional<ObjId> get_map_at(const Document& doc, const ObjId& list, std::size_t index) {
    auto v = doc.get(list, index);
    // An index past the end, or an element that is not a map, reads as nothing.
    if (!v || !*v || !(*v)->is_object(crdt::ObjType::Map)) return std::nullopt;
    return (*v)->id;
}

std::size_t list_length(const Document& doc, const ObjId& list) {
    auto t = doc.object_type(list);
    // Only lists report a length; a map or a missing object gives 0.
    if (!t || *t != crdt::ObjType::List) return 0;
    return doc.length(list).value_or(0);
}

void put_string(Document& doc, const ObjId& obj, std::string_view key, std::string_view value) {
    put_scalar(doc, obj, key, std::string(value));
}
void put_integer(Document& doc, const ObjId& obj, std::string_view key, std::int64_t value) {
    put_scalar(doc, obj, key, value);
}
void put_boolean(Document& doc, const ObjId& obj, std::string_view key, bool value) {
    put_scalar(doc, obj, key, value);
}

void delete_key(Document& doc, const ObjId& obj, std::string_view key) {
    (void)doc.delete_key(obj, key);
}

ObjId append_object(Document& doc, const ObjId& list, crdt::ObjType type, std::string_view stop_message) {
    // The new object goes at index length, the end of the list; if the length cannot be read, the
    // program stops with the same message.
    auto len = doc.length(list);
    KIVO_VERIFY(len.has_value(), stop_text(stop_message));
    auto made = doc.insert_object(list, *len, type);
    KIVO_VERIFY(made.has_value(), stop_text(stop_message));
    return *made;
}

}  // namespace chat
