#pragma once

// The document's fields by kind: how the writers and readers of the workspace
// document reach its maps, lists, text objects and scalars.
//
// Readers never fail: a missing key, a value of another kind or a missing
// object reads as an empty optional. Writers that create objects stop the
// program with a short message naming the object when the creation fails
// (a broken invariant, not an expected failure); scalar writes that fail are
// skipped. Writes go into the document's open transaction; the caller commits
// one change per action.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/crdt/document.h"
#include "platform/persist/splice_text.h"

namespace chat {

using crdt::Document;
using crdt::ObjId;

// The line a broken write logs before the program stops: "kivo-chat: " and
// the message naming what failed ("put map", "insert msg" ...).
std::string stop_text(std::string_view message);

// The object at `key` if it is a map / list / text object, else a new one put
// there (replacing whatever was there). Stops with "put map", "put list",
// "put text" if the creation fails.
ObjId ensure_map(Document& doc, const ObjId& parent, std::string_view key);
ObjId ensure_list(Document& doc, const ObjId& parent, std::string_view key);
ObjId ensure_text(Document& doc, const ObjId& parent, std::string_view key);

std::optional<ObjId> get_map(const Document& doc, const ObjId& parent, std::string_view key);
std::optional<ObjId> get_list(const Document& doc, const ObjId& parent, std::string_view key);
std::optional<ObjId> get_text(const Document& doc, const ObjId& parent, std::string_view key);

std::optional<std::string> get_string(const Document& doc, const ObjId& obj, std::string_view key);
// Lenient: signed and unsigned integers (saturating), counters and timestamps as
// they are; floats truncated toward zero, saturating, NaN as 0.
std::optional<std::int64_t> integer_of(const crdt::Value& value);
std::optional<std::int64_t> get_integer(const Document& doc, const ObjId& obj, std::string_view key);
std::optional<bool> get_boolean(const Document& doc, const ObjId& obj, std::string_view key);
std::optional<std::string> get_text_content(const Document& doc, const ObjId& obj, std::string_view key);

// The same readers for list elements by index.
std::optional<ObjId> get_map_at(const Document& doc, const ObjId& list, std::size_t index);
std::size_t list_length(const Document& doc, const ObjId& list);

// Scalar writes. A write that would store the value already stored (same
// kind, same value, no concurrent conflict) is skipped, so writing the same
// record twice changes nothing the second time.
void put_string(Document& doc, const ObjId& obj, std::string_view key, std::string_view value);
void put_integer(Document& doc, const ObjId& obj, std::string_view key, std::int64_t value);
void put_boolean(Document& doc, const ObjId& obj, std::string_view key, bool value);
void delete_key(Document& doc, const ObjId& obj, std::string_view key);

// A new object of `type` appended at the end of `list`; stops with
// `stop_message` ("insert msg", "rxentry" ...) if that fails.
ObjId append_object(Document& doc, const ObjId& list, crdt::ObjType type = crdt::ObjType::Map,
                    std::string_view stop_message = "insert msg");

}  // namespace chat
