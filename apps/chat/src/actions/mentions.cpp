/*
 * Finds "@Name" mentions with GLib's Unicode helpers. Names are tried longest first, and in lower
 * case when lower-casing keeps both the text's and the name's byte length. Matching runs over that
 * folded copy, while the word-start and name-end checks read the original text at the same
 * offsets. Each match records the person, the at sign's byte offset and a length that counts the
 * at sign. Scanning resumes after the matched name.
 */
#include "apps/chat/src/actions/mentions.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace chat {

namespace {

// Deleter for strings that GLib allocates, so unique_ptr can release them with g_free.
struct GFree {
    void operator()(gchar* p) const { g_free(p); }
};

// Unicode lower case; nothing for text that is not UTF-8.
std::optional<std::string> lower(std::string_view text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
    // g_utf8_strdown returns a fresh allocation, which is freed when `down` goes out of scope.
    std::unique_ptr<gchar, GFree> down(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())));
    return std::string(down.get());
}

bool is_letter_or_number(gunichar cp) {
    switch (g_unichar_type(cp)) {
        case G_UNICODE_LOWERCASE_LETTER:
        case G_UNICODE_MODIFIER_LETTER:
        case G_UNICODE_OTHER_LETTER:
        case G_UNICODE_TITLECASE_LETTER:
        case G_UNICODE_UPPERCASE_LETTER:
        case G_UNICODE_DECIMAL_NUMBER:
        case G_UNICODE_LETTER_NUMBER:
        case G_UNICODE_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

// The code point starting at `at`, or nothing when the bytes there are not UTF-8.
std::optional<gunichar> code_point_at(std::string_view text, std::size_t at) {
    gunichar const cp = g_utf8_get_char_validated(text.data() + at, static_cast<gssize>(text.size() - at));
    // g_utf8_get_char_validated returns these two values for invalid and for incomplete sequences.
    if (cp == static_cast<gunichar>(-1) || cp == static_cast<gunichar>(-2)) return std::nullopt;
    return cp;
}

// True when the at sign at `at` opens the text or follows white space.
bool starts_word(std::string_view text, std::size_t at) {
    if (at == 0) return true;
    std::size_t begin = at - 1;
    while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xc0) == 0x80) --begin;
    // Cutting the text at the at sign keeps the decode from reading past it.
    auto const cp = code_point_at(text.substr(0, at), begin);
    return cp && g_unichar_isspace(*cp);
}

bool ends_name(std::string_view text, std::size_t after) {
    if (after >= text.size()) return true;
    auto const cp = code_point_at(text, after);
    // A position that is not valid UTF-8 also ends a name.
    return !cp || !is_letter_or_number(*cp);
}

struct Candidate {
    const PersonInfo* person;
    std::string form;  // the name as compared
};

}  // namespace

std::vector<Mention> parse_mentions(std::string_view text, std::span<const PersonInfo> people) {
    std::vector<const PersonInfo*> ordered;
    for (auto const& person : people) {
        // Empty names are dropped, so a lone "@" never matches.
        if (!person.name.empty()) ordered.push_back(&person);
    }
    // Longer names come first, so "Lena Hart" is tried before "Lena". Equal lengths keep the order
    // of `people`. Sizes are in bytes.
    std::stable_sort(ordered.begin(), ordered.end(), [](const PersonInfo* a, const PersonInfo* b) {
        return a->name.size() > b->name.size();
    });

    // Text that is not UTF-8 cannot be lower-cased: it is compared as written.
    auto const lowered = lower(text);
    // Folding only happens when the byte length is kept. Otherwise the offsets into the lowered
    // copy would not fit the original text.
    bool const fold = lowered && lowered->size() == text.size();
    std::string_view const haystack = fold ? std::string_view(*lowered) : text;

    std::vector<Candidate> candidates;
    for (auto const* person : ordered) {
        if (!fold) {
            candidates.push_back({person, person->name});
            continue;
        }
        auto form = lower(person->name);
        // When folding, a name whose lower case changes its byte length is skipped entirely.
        if (form && form->size() == person->name.size()) candidates.push_back({person, std::move(*form)});
    }

    std::vector<Mention> mentions;
    std::size_t at = haystack.find('@');
    while (at != std::string_view::npos) {
        std::size_t next = at + 1;
        // The check reads the original text; when folding, its offsets equal those in the
        // haystack.
        if (starts_word(text, at)) {
            auto const rest = haystack.substr(at + 1);
            for (auto const& candidate : candidates) {
                if (!rest.starts_with(candidate.form) || !ends_name(text, at + 1 + candidate.form.size()))
                    continue;
                mentions.push_back(
                    Mention{candidate.person->id, at, 1 + candidate.form.size(), candidate.person->agent});
                // Skipping past the name stops an at sign inside it from being scanned again;
                // without a match, scanning resumes one byte later.
                next = at + 1 + candidate.form.size();
                break;
            }
        }
        at = haystack.find('@', next);
    }
    return mentions;
}

}  // namespace chat
