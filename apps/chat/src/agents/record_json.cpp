/*
 * Implements the shared JSON helpers for records. parse_json feeds nlohmann's SAX parser into
 * DomBuilder, which builds an ordered tree, stores a repeated member under a marked name and stops
 * at 128 nested containers. StructReader reads fields from that tree and turns a marked name into
 * a duplicate-field error. The read_json overloads check type and range. describe_json, type_error
 * and expected_names compose the wording of every error these produce.
 */
#include "apps/chat/src/agents/record_json.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace chat {

namespace {

// Marks a member that repeats an earlier one in the same object. The byte
// cannot start a member name of any record, so it never shadows a field.
constexpr std::string_view duplicate_mark =
    "\x01"
    "duplicate:";

// Counts the containers open on the builder's stack, so opening the 129th nested object or array
// fails.
constexpr std::size_t max_depth = 128;

// Builds the document tree from the parser's events, like nlohmann's own
// DOM builder, but keeps duplicated members and bounds the nesting.
class DomBuilder {
public:
    // The builder writes the top-level value straight into the caller's Json.
    explicit DomBuilder(Json& root) : m_root(root) {}

    // Every scalar event is placed and returns true so that parsing goes on.
    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(Json::number_integer_t value) { return add(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(value); }
    // The number's source text is dropped; only the parsed double is kept.
    bool number_float(Json::number_float_t value, const std::string&) { return add(value); }
    bool string(std::string& value) { return add(std::move(value)); }
    bool binary(Json::binary_t& value) { return add(std::move(value)); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }

    // Runs before each member's value and reserves the slot that value will fill. object[stored]
    // creates the member at once, so a later repeat of the name finds it and is stored under the
    // mark; a third occurrence reuses that same marked member.
    bool key(std::string& name) {
        Json& object = *m_stack.back();
        std::string stored = name;
        if (object.contains(stored)) {
            stored = std::string(duplicate_mark) + name;
        }
        // The reserved slot is filled by the very next value event, before another key can add
        // members to this object.
        m_member = &object[stored];
        return true;
    }

    // Keeps the reader's message and returns false, which ends the parse.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        m_error = error.what();
        // The reader prefixes its texts with an internal tag; users get the sentence.
        if (auto end = m_error.find("] ");
            m_error.starts_with("[json.exception") && end != std::string::npos) {
            m_error.erase(0, end + 2);
        }
        return false;
    }

    const std::string& error() const { return m_error; }

private:
    // Puts a value at the root when no container is open, appends it to an open array, or fills
    // the slot the last key reserved. It returns the value's address so that open can push it as
    // the new innermost container.
    Json* place(Json value) {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Json& parent = *m_stack.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *m_member = std::move(value);
        return m_member;
    }

    bool add(Json value) {
        place(std::move(value));
        return true;
    }

    // Depth is checked before placing, so a refused container is never inserted. The text set here
    // is what parse_json reports, because sax_parse returns false once a handler does.
    bool open(Json container) {
        if (m_stack.size() >= max_depth) {
            m_error = "recursion limit exceeded";
            return false;
        }
        m_stack.push_back(place(std::move(container)));
        return true;
    }

    // The parser pairs every end event with a start, so the stack is not empty here.
    bool close() {
        m_stack.pop_back();
        return true;
    }

    Json& m_root;
    std::vector<Json*> m_stack;
    // Only meaningful while the innermost open container is an object.
    Json* m_member = nullptr;
    std::string m_error;
};

// Escapes and quotes the text through dump_json, for the string case of describe_json.
std::string quoted(const std::string& text) {
    return dump_json(Json(text));
}

}  // namespace

kivo::Result<Json> parse_json(std::string_view text) {
    Json root;
    DomBuilder builder(root);
    bool ok = false;
    try {
        // The final true asks for strict parsing: text after the first complete value is an error.
        ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true);
    } catch (const std::exception& error) {
        // The parser reports through the handler; this only guards allocation failures.
        return kivo::fail(error.what());
    }
    // "invalid JSON" is the fallback for a failure that left no message in the builder.
    if (!ok) return kivo::fail(builder.error().empty() ? "invalid JSON" : builder.error());
    return root;
}

std::string dump_json(const Json& value) {
    // Indent -1 gives compact output, false keeps non-ASCII characters unescaped, and replace
    // swaps invalid UTF-8 for U+FFFD instead of throwing.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Names a value for messages: 5 gives "integer `5`", "abc" gives string "\"abc\"", and an object
// gives "map".
std::string describe_json(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            // Signed and unsigned storage are both named "integer", so a message reads the same
            // whichever type nlohmann chose.
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", value.get<double>());
        case Json::value_t::string:
            return "string " + quoted(value.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            return "byte array";
        case Json::value_t::discarded:
            break;
    }
    return "value";
}

// Json(true) with "a string" expected gives "invalid type: boolean `true`, expected a string".
kivo::Error type_error(const Json& value, std::string_view expected) {
    return kivo::Error{fmt::format("invalid type: {}, expected {}", describe_json(value), expected)};
}

namespace {

// "`A`", "`A` or `B`", "one of `A`, `B`, `C`": the names a reader expected.
std::string expected_names(std::span<const std::string_view> names, std::string_view none) {
    // With no names the caller's fallback text is used; three names a, b, c give "one of `a`, `b`,
    // `c`".
    if (names.empty()) return std::string(none);
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string list = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i)
        list += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
    return list;
}

}  // namespace

// "guess" against {model, floor} gives "unknown variant `guess`, expected `model` or `floor`".
kivo::Error unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
    return kivo::Error{
        fmt::format("unknown variant `{}`, expected {}", name, expected_names(variants, "no variants"))};
}

kivo::Status read_json(const Json& value, std::string& out) {
    // On any failure `out` keeps its old value, here and in every reader below.
    if (!value.is_string()) return kivo::fail(type_error(value, "a string").message);
    out = value.get_ref<const std::string&>();
    return {};
}

kivo::Status read_json(const Json& value, bool& out) {
    if (!value.is_boolean()) return kivo::fail(type_error(value, "a boolean").message);
    out = value.get<bool>();
    return {};
}

// nlohmann stores non-negative integers as unsigned, so those are checked against INT64_MAX:
// 9223372036854775808 fails with "expected i64". Floats are type errors; 1.0 reads as "floating
// point `1`".
kivo::Status read_json(const Json& value, std::int64_t& out) {
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return kivo::fail(fmt::format("invalid value: integer `{}`, expected i64", number));
        }
        out = static_cast<std::int64_t>(number);
        return {};
    }
    if (value.is_number_integer()) {
        out = value.get<std::int64_t>();
        return {};
    }
    return kivo::fail(type_error(value, "i64").message);
}

kivo::Status read_json(const Json& value, std::uint64_t& out) {
    if (value.is_number_unsigned()) {
        out = value.get<std::uint64_t>();
        return {};
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        // -1 gives "invalid value: integer `-1`, expected u64".
        if (number < 0) return kivo::fail(fmt::format("invalid value: integer `{}`, expected u64", number));
        out = static_cast<std::uint64_t>(number);
        return {};
    }
    return kivo::fail(type_error(value, "u64").message);
}

kivo::Status read_json(const Json& value, std::uint32_t& out) {
    std::uint64_t wide = 0;
    // A negative value is rejected here so that its message names u32 rather than the u64 of the
    // wider read below.
    if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() < 0) {
        return kivo::fail(
            fmt::format("invalid value: integer `{}`, expected u32", value.get<std::int64_t>()));
    }
    if (!value.is_number_integer()) return kivo::fail(type_error(value, "u32").message);
    if (auto status = read_json(value, wide); !status) return status;
    // 4294967296 passes the u64 read but fails here with "expected u32".
    if (wide > std::numeric_limits<std::uint32_t>::max()) {
        return kivo::fail(fmt::format("invalid value: integer `{}`, expected u32", wide));
    }
    out = static_cast<std::uint32_t>(wide);
    return {};
}

// Errors are recorded rather than returned, so callers can still make every field call and finish
// reports the result. Three elements for four fields give "invalid length 3, expected struct
// Mention with 4 elements".
StructReader::StructReader(const Json& value, std::string expecting, std::size_t field_count,
                           UnknownFields unknown)
    : m_value(value), m_expecting(std::move(expecting)), m_field_count(field_count), m_unknown(unknown) {
    if (m_value.is_array()) {
        if (m_value.size() != m_field_count) {
            m_error =
                kivo::Error{fmt::format("invalid length {}, expected {} with {} element{}", m_value.size(),
                                        m_expecting, m_field_count, m_field_count == 1 ? "" : "s")};
        }
    } else if (!m_value.is_object()) {
        m_error = type_error(m_value, m_expecting);
    }
}

// Each call advances the position and records the name, even after an error, so positions stay in
// declaration order and finish can list every expected name. A null result is how required learns
// that a field is missing.
const Json* StructReader::next(std::string_view name) {
    std::size_t position = m_position++;
    m_names.emplace_back(name);
    if (m_error) return nullptr;
    // The constructor has already matched the array's length to the field count, so only calls
    // beyond that count get null here.
    if (m_value.is_array()) return position < m_value.size() ? &m_value[position] : nullptr;
    std::string key(name);
    // Only names that a field asks for are checked for a marked copy, which leaves a repeated
    // unknown member harmless.
    if (m_value.contains(std::string(duplicate_mark) + key)) {
        m_error = kivo::Error{fmt::format("duplicate field `{}`", name)};
        return nullptr;
    }
    auto found = m_value.find(key);
    return found == m_value.end() ? nullptr : &*found;
}

void StructReader::take(std::string_view, kivo::Status status) {
    // Only the first failure is kept; later ones are dropped.
    if (!status && !m_error) m_error = status.error();
}

// Precedence is: the first type, length or duplicate error, then the first unknown member when
// those are refused, then the first missing required field.
kivo::Status StructReader::finish() const {
    if (m_error) return kivo::fail(m_error->message);
    if (m_unknown == UnknownFields::Refuse && m_value.is_object()) {
        for (const auto& member : m_value.items()) {
            std::string_view key = member.key();
            // The mark is stripped, so a repeated unknown member is reported under its own name.
            if (key.starts_with(duplicate_mark)) key.remove_prefix(duplicate_mark.size());
            if (std::find(m_names.begin(), m_names.end(), key) != m_names.end()) continue;
            // With fields a, b, c read, member x gives "unknown field `x`, expected one of `a`,
            // `b`, `c`".
            std::vector<std::string_view> names(m_names.begin(), m_names.end());
            return kivo::fail(
                fmt::format("unknown field `{}`, expected {}", key, expected_names(names, "no fields")));
        }
    }
    if (m_missing) return kivo::fail(m_missing->message);
    return {};
}

// A bare string yields its name and null fields; a one-member object yields the key and a pointer
// into `value`, which must outlive the result. An object whose variant is repeated holds two
// members and is refused as a map.
kivo::Result<TaggedValue> read_tagged(const Json& value, std::string_view enum_name) {
    if (value.is_string()) return TaggedValue{value.get<std::string>(), nullptr};
    if (value.is_object() && value.size() == 1) {
        auto member = value.begin();
        if (member.key().starts_with(duplicate_mark)) {
            return kivo::fail(type_error(value, fmt::format("enum {}", enum_name)).message);
        }
        return TaggedValue{member.key(), &member.value()};
    }
    return kivo::fail(type_error(value, fmt::format("enum {}", enum_name)).message);
}

}  // namespace chat
