#pragma once

// The JSON conventions shared by every record of the chat application
// (actions, operations, agent work): strict parsing that still sees
// duplicate members, readers that never wrap a number into a narrower
// field, and a struct reader that accepts members in any order, ignores
// unknown ones (unless told to refuse them), and also takes the positional
// array form.
//
// Decoding never throws: every failure is an error value carrying the
// text a user or another program will see ("missing field `ts`" ...).

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/base/result.h"

namespace chat {

// Members keep their document order, so errors and encodings follow it.
using Json = nlohmann::ordered_json;

// Parses one complete JSON text. A member repeated inside one object is
// kept under a marked name so that struct readers can report it as a
// duplicate field while unknown repeated members stay harmless. Nesting
// deeper than 128 levels is refused.
kivo::Result<Json> parse_json(std::string_view text);

// Compact text (no insignificant whitespace). Invalid UTF-8 inside strings
// is replaced rather than failing, so encoding a record cannot fail.
std::string dump_json(const Json& value);

// "string \"abc\"", "integer `5`", "map" ...: how a value is named in
// type errors.
std::string describe_json(const Json& value);
kivo::Error type_error(const Json& value, std::string_view expected);

// "unknown variant `X`, expected one of `A`, `B`, `C`" (or "`A` or `B`").
kivo::Error unknown_variant(std::string_view name, std::span<const std::string_view> variants);
inline kivo::Error unknown_variant(std::string_view name, std::initializer_list<std::string_view> variants) {
    return unknown_variant(name, std::span<const std::string_view>(variants.begin(), variants.size()));
}

kivo::Status read_json(const Json& value, std::string& out);
kivo::Status read_json(const Json& value, bool& out);
kivo::Status read_json(const Json& value, std::int64_t& out);
kivo::Status read_json(const Json& value, std::uint64_t& out);
kivo::Status read_json(const Json& value, std::uint32_t& out);

// `null` reads as absent.
template <typename T>
kivo::Status read_json(const Json& value, std::optional<T>& out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    T inner{};
    if (auto status = read_json(value, inner); !status) return status;
    out = std::move(inner);
    return {};
}

template <typename T>
kivo::Status read_json(const Json& value, std::vector<T>& out) {
    if (!value.is_array()) return kivo::fail(type_error(value, "a sequence").message);
    std::vector<T> items;
    items.reserve(value.size());
    for (const auto& element : value) {
        T item{};
        if (auto status = read_json(element, item); !status) return status;
        items.push_back(std::move(item));
    }
    out = std::move(items);
    return {};
}

// What a struct reader does with an object member no field names.
enum class UnknownFields { Ignore, Refuse };

// Reads the fields of one struct-like value in declaration order:
//
//   StructReader r(value, "struct Mention", 4);
//   r.required("user", m.user);
//   r.required("start", m.start);
//   ...
//   return r.finish();
//
// The value may be an object (members in any order, unknown members
// ignored or, with UnknownFields::Refuse, an error listing the expected
// names) or an array holding exactly `field_count` elements. Errors are
// reported as the first type or duplicate error, else the first unknown
// member (when refused), else the first missing required field.
class StructReader {
public:
    StructReader(const Json& value, std::string expecting, std::size_t field_count,
                 UnknownFields unknown = UnknownFields::Ignore);

    template <typename T>
    void required(std::string_view name, T& out) {
        if (const Json* slot = next(name)) {
            take(name, read_json(*slot, out));
        } else if (!m_missing && !m_error) {
            m_missing = kivo::Error{"missing field `" + std::string(name) + "`"};
        }
    }

    // Absent (or null) reads as none.
    template <typename T>
    void optional(std::string_view name, std::optional<T>& out) {
        out.reset();
        if (const Json* slot = next(name)) take(name, read_json(*slot, out));
    }

    // Absent leaves `out` as the caller initialised it.
    template <typename T>
    void defaulted(std::string_view name, T& out) {
        if (const Json* slot = next(name)) take(name, read_json(*slot, out));
    }

    kivo::Status finish() const;

private:
    const Json* next(std::string_view name);
    void take(std::string_view name, kivo::Status status);

    const Json& m_value;
    std::string m_expecting;
    std::size_t m_field_count;
    std::size_t m_position = 0;
    UnknownFields m_unknown = UnknownFields::Ignore;
    std::vector<std::string> m_names;  // the field names asked for so far
    std::optional<kivo::Error> m_error;
    std::optional<kivo::Error> m_missing;
};

// A single-member object {"Variant": fields}, or a bare string for a variant
// without fields. Returns the variant name and its fields value (null for a
// bare string).
struct TaggedValue {
    std::string name;
    const Json* fields = nullptr;
};
kivo::Result<TaggedValue> read_tagged(const Json& value, std::string_view enum_name);

// The encoding side of StructReader: the same three calls write members in
// declaration order, absent optional values as `null`.
class StructWriter {
public:
    template <typename T>
    void required(std::string_view name, const T& value) {
        m_out[std::string(name)] = value;
    }
    template <typename T>
    void optional(std::string_view name, const std::optional<T>& value) {
        if (value) {
            m_out[std::string(name)] = *value;
        } else {
            m_out[std::string(name)] = nullptr;
        }
    }
    template <typename T>
    void defaulted(std::string_view name, const T& value) {
        required(name, value);
    }
    Json take() { return std::move(m_out); }

private:
    Json m_out = Json::object();
};

// Counts the fields a record declares, for the length of its array form.
class FieldCounter {
public:
    template <typename T>
    void required(std::string_view, const T&) {
        ++count;
    }
    template <typename T>
    void optional(std::string_view, const T&) {
        ++count;
    }
    template <typename T>
    void defaulted(std::string_view, const T&) {
        ++count;
    }
    std::size_t count = 0;
};

// A record type lists its fields once, in a `fields(visitor, record)`
// overload constrained with this concept; reading and writing both use it.
template <typename M, typename T>
concept FieldsOf = std::same_as<std::remove_const_t<M>, T>;

template <typename T>
Json write_struct(const T& record) {
    StructWriter writer;
    fields(writer, record);
    return writer.take();
}

template <typename T>
kivo::Status read_struct(const Json& value, std::string expecting, T& out,
                         UnknownFields unknown = UnknownFields::Ignore) {
    FieldCounter counter;
    fields(counter, out);
    StructReader reader(value, std::move(expecting), counter.count, unknown);
    fields(reader, out);
    return reader.finish();
}

// Whole texts: parse, then read one record.
template <typename T>
kivo::Result<T> decode_record(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) return kivo::fail(parsed.error().message);
    T out{};
    if (auto status = read_json(*parsed, out); !status) return kivo::fail(status.error().message);
    return out;
}

template <typename T>
std::string encode_record(const T& record) {
    return dump_json(Json(record));
}

}  // namespace chat
