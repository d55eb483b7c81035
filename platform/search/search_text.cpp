/*
 * Turns text into the forms search matches on. normalize_search_text folds case, compatibility
 * forms and accents so that "Café" and "CAFE" compare equal, and index_tokens splits normalised
 * text into its sorted distinct words. The gram functions turn words into windows of three code
 * points padded with spaces. All of them share the anonymous-namespace helpers for decoding and
 * word boundaries; these decode UTF-8 with glib and turn each undecodable byte into U+FFFD.
 */
#include "platform/search/search_text.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace kivo_search {

namespace {

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

struct GFree {
    void operator()(gchar* p) const { g_free(p); }
};
using GString = std::unique_ptr<gchar, GFree>;

// Decodes the code point at `i` of valid UTF-8 and advances `i`.
gunichar next_code_point(std::string_view text, std::size_t& i) {
    auto const c = static_cast<unsigned char>(text[i]);
    // An ASCII byte is its own code point; only longer sequences go to glib.
    if (c < 0x80) {
        ++i;
        return c;
    }
    gunichar const cp = g_utf8_get_char_validated(text.data() + i, static_cast<gssize>(text.size() - i));
    // -1 means invalid and -2 means cut short. Either way one byte is skipped and U+FFFD returned,
    // so a loop over bad input still advances and ends.
    if (cp == static_cast<gunichar>(-1) || cp == static_cast<gunichar>(-2)) {
        ++i;
        return 0xfffd;
    }
    // With a null buffer, g_unichar_to_utf8 only reports the encoded length, 1 to 4 bytes.
    i += static_cast<std::size_t>(g_unichar_to_utf8(cp, nullptr));
    return cp;
}

bool is_word_char(gunichar cp) {
    // Within ASCII only letters and digits count, so '_', '#' and apostrophes end a word; beyond
    // ASCII, glib's letter-or-number test decides.
    if (cp < 0x80) return is_ascii_alnum(static_cast<char>(cp));
    return g_unichar_isalnum(cp) != 0;
}

// Calls `emit(begin, end)` for each word of `text`.
template <class Emit>
void for_each_word(std::string_view text, Emit&& emit) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t const start = i;
        gunichar const cp = next_code_point(text, i);
        // A non-word code point is skipped; i already points past it.
        if (!is_word_char(cp)) continue;
        std::size_t end = i;
        while (end < text.size()) {
            std::size_t next = end;
            // Peeks with a copy of the index, so the first non-word code point is left for the
            // outer loop to skip.
            if (!is_word_char(next_code_point(text, next))) break;
            end = next;
        }
        emit(start, end);
        i = end;
    }
}

SearchGram pack(gunichar a, gunichar b, gunichar c) {
    // Three 21-bit fields, the width of the largest code point 0x10FFFF, with the first code point
    // in the highest bits.
    return (static_cast<SearchGram>(a) << 42) | (static_cast<SearchGram>(b) << 21) |
           static_cast<SearchGram>(c);
}

template <class Out>
void append_word_grams(std::string_view word, Out& out) {
    // The window starts with a space so that the first gram marks the word's start, and the
    // trailing push closes the last one: "cat" gives " ca", "cat" and "at ".
    gunichar window[3] = {' ', 0, 0};
    int filled = 1;
    auto push = [&](gunichar cp) {
        if (filled < 3) {
            window[filled++] = cp;
            if (filled < 3) return;
        } else {
            window[0] = window[1];
            window[1] = window[2];
            window[2] = cp;
        }
        // Nothing is emitted until three code points fill the window; after that, each new code
        // point adds one gram.
        out.push_back(pack(window[0], window[1], window[2]));
    };
    std::size_t i = 0;
    while (i < word.size()) push(next_code_point(word, i));
    push(' ');
    if (filled < 3)  // a one-letter word: " a "
        push(' ');
}

}  // namespace

std::string normalize_search_text(std::string_view text) {
    // Pure ASCII has no accents to strip, so lowering A to Z is the whole fold and glib is
    // skipped.
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    // Invalid sequences are replaced here, so every glib call after it gets valid UTF-8.
    GString valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    GString folded(g_utf8_casefold(valid.get(), -1));
    // NFKD splits an accented letter into its base and a combining mark: "café" becomes "cafe"
    // followed by U+0301, which the loop below drops.
    GString decomposed(g_utf8_normalize(folded.get(), -1, G_NORMALIZE_NFKD));
    // If decomposition fails, the case-folded text is returned with its accents kept.
    if (!decomposed) return std::string(folded.get());
    std::string stripped;
    std::string_view const view(decomposed.get());
    stripped.reserve(view.size());
    std::size_t i = 0;
    while (i < view.size()) {
        std::size_t const start = i;
        gunichar const cp = next_code_point(view, i);
        auto const type = g_unichar_type(cp);
        if (type == G_UNICODE_NON_SPACING_MARK || type == G_UNICODE_SPACING_MARK ||
            type == G_UNICODE_ENCLOSING_MARK)
            continue;
        stripped.append(view.substr(start, i - start));
    }
    // Recompose what remains (Hangul syllables, for one) so words keep their
    // usual form.
    GString composed(
        g_utf8_normalize(stripped.c_str(), static_cast<gssize>(stripped.size()), G_NORMALIZE_NFC));
    // If recomposition fails, the stripped text is returned in decomposed form.
    return composed ? std::string(composed.get()) : stripped;
}

std::vector<std::string_view> index_tokens(std::string_view normalized) {
    std::vector<std::string_view> tokens;
    // Tokens are views into `normalized`, which must outlive them.
    for_each_word(normalized, [&](std::size_t begin, std::size_t end) {
        tokens.push_back(normalized.substr(begin, end - begin));
    });
    std::sort(tokens.begin(), tokens.end());
    // After sorting and removing duplicates, a word repeated in the text yields one token.
    tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
    return tokens;
}

std::vector<SearchGram> word_grams(std::string_view word) {
    std::vector<SearchGram> grams;
    append_word_grams(word, grams);
    return grams;
}

std::vector<SearchGram> index_grams(std::string_view normalized) {
    std::vector<SearchGram> grams;
    for_each_word(normalized, [&](std::size_t begin, std::size_t end) {
        append_word_grams(normalized.substr(begin, end - begin), grams);
    });
    std::sort(grams.begin(), grams.end());
    // The union of every word's grams, each kept once.
    grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
    return grams;
}

std::u32string code_points_of(std::string_view normalized) {
    std::u32string out;
    // The byte count bounds the number of code points, since each takes at least one byte.
    out.reserve(normalized.size());
    for (std::size_t i = 0; i < normalized.size();) out.push_back(next_code_point(normalized, i));
    return out;
}

}  // namespace kivo_search
