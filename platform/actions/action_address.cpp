/*
 * Converts resource and action addresses between their text form and their parts, and checks each
 * part. ResourceAddress::parse splits at the first ':' and ActionAddress::parse at the last '#';
 * each part then goes through the matching is_valid_* check, and anything out of form fails with a
 * message rather than being repaired. encode joins the parts with the same separators, so any text
 * that parses encodes back to itself. Kinds and action names are limited to lowercase ASCII, while
 * identifiers may be any UTF-8 without control characters.
 */
#include "platform/actions/action_address.h"

#include <cstdint>

namespace kivo_actions {

namespace {

// Limits are in bytes, not characters, and each is checked before any per-character loop runs.
constexpr std::size_t max_kind_length = 64;
constexpr std::size_t max_action_length = 64;
constexpr std::size_t max_id_length = 1024;

bool is_lower_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates)
// without control characters.
bool is_clean_utf8(std::string_view text) {
    // Steps one code point at a time: the lead byte gives the length (110xxxxx two, 1110xxxx
    // three, 11110xxx four) and its payload bits, and each continuation byte must be 10xxxxxx. For
    // example "é" as C3 A9 yields (0x03 << 6) | 0x29 = 0xE9.
    std::size_t i = 0;
    while (i < text.size()) {
        auto const c = static_cast<std::uint8_t>(text[i]);
        if (c < 0x80) {
            // Rejects all ASCII controls 0x00–0x1F and DEL, so tab and newline fail as well.
            if (c < 0x20 || c == 0x7f) return false;
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t cp = 0;
        if ((c & 0xe0) == 0xc0) {
            length = 2;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            length = 3;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            length = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text fails.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            auto const cc = static_cast<std::uint8_t>(text[i + k]);
            if ((cc & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // Indexed by sequence length. This rejects overlong forms (C0 80 decodes to 0, below
        // 0x80), values beyond U+10FFFF, and UTF-16 surrogates.
        static constexpr std::uint32_t min_for_length[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < min_for_length[length] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        if (cp >= 0x80 && cp < 0xa0)  // C1 controls
            return false;
        i += length;
    }
    return true;
}

}  // namespace

// A kind starts with a lowercase letter and ends with a letter or digit, and no two of '.', '-',
// '_' are adjacent: "chat.channel" passes, while "chat..x", "chat._x" and "chat-" fail.
bool is_valid_kind(std::string_view kind) {
    if (kind.empty() || kind.size() > max_kind_length) return false;
    if (kind.front() < 'a' || kind.front() > 'z') return false;
    char previous = 0;
    for (char c : kind) {
        bool const separator = c == '.' || c == '-' || c == '_';
        if (!is_lower_alnum(c) && !separator) return false;
        if (separator && (previous == '.' || previous == '-' || previous == '_')) return false;
        previous = c;
    }
    return is_lower_alnum(kind.back());
}

// An action name starts with a lowercase letter and then uses only letters, digits and '-', with
// no trailing '-'. Unlike in kinds, "a--b" is accepted.
bool is_valid_action_name(std::string_view name) {
    if (name.empty() || name.size() > max_action_length) return false;
    if (name.front() < 'a' || name.front() > 'z' || name.back() == '-') return false;
    for (char c : name) {
        if (!is_lower_alnum(c) && c != '-') return false;
    }
    return true;
}

// Identifiers may contain ':' and '#'. Only emptiness, length and the UTF-8 rules are checked.
bool is_valid_resource_id(std::string_view id) {
    return !id.empty() && id.size() <= max_id_length && is_clean_utf8(id);
}

std::string ResourceAddress::encode() const {
    // An empty id encodes as the bare kind, matching parse of text without a colon. Parse rejects
    // "kind:" with nothing after the colon, so the round trip holds.
    if (id.empty()) return kind;
    std::string out;
    out.reserve(kind.size() + 1 + id.size());
    out += kind;
    out += ':';
    out += id;
    return out;
}

kivo::Result<ResourceAddress> ResourceAddress::parse(std::string_view text) {
    // Splitting at the first colon keeps later colons in the id: "chat.reaction:m_1:👍" gives kind
    // "chat.reaction" and id "m_1:👍". With no colon, substr(0, npos) makes the whole text the
    // kind.
    auto const colon = text.find(':');
    auto const kind = text.substr(0, colon);
    if (!is_valid_kind(kind)) return kivo::fail("malformed resource address: bad kind");
    if (colon == std::string_view::npos) return ResourceAddress{std::string(kind), {}};
    auto const id = text.substr(colon + 1);
    if (!is_valid_resource_id(id)) return kivo::fail("malformed resource address: bad identifier");
    return ResourceAddress{std::string(kind), std::string(id)};
}

std::string ActionAddress::encode() const {
    return resource + "#" + action;
}

kivo::Result<ActionAddress> ActionAddress::parse(std::string_view text) {
    // Identifiers may contain "#" (a keycap emoji in a reaction address) but
    // action names never do, so the last "#" separates the two.
    auto const hash = text.rfind('#');
    if (hash == std::string_view::npos) return kivo::fail("malformed action address: no action name");
    auto const action = text.substr(hash + 1);
    if (!is_valid_action_name(action)) return kivo::fail("malformed action address: bad action name");
    // The resource part is only validated here. The stored value is the original text, which is
    // what encode later emits unchanged.
    auto resource = ResourceAddress::parse(text.substr(0, hash));
    if (!resource) return kivo::fail(resource.error().message);
    return ActionAddress{std::string(text.substr(0, hash)), std::string(action)};
}

}  // namespace kivo_actions
