/*
 * UTF-8 text helpers and a clock read. trim_text decodes one code point at a time with GLib, first
 * from the front and then from the back, and stops at the first one that is not white space or
 * fails to decode. first_characters counts code points by their lead bytes.
 */
#include "apps/chat/src/records/text.h"

#include <glib.h>

#include <chrono>

namespace chat {

namespace {

// Length of the white-space code point that ends at `end`, or 0.
std::size_t space_before(std::string_view text, std::size_t end) {
    // Steps back over continuation bytes to the lead byte; end must be above zero.
    std::size_t begin = end - 1;
    while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xc0) == 0x80) --begin;
    gunichar const cp = g_utf8_get_char_validated(text.data() + begin, static_cast<gssize>(end - begin));
    // An invalid or cut-off sequence returns 0, so trimming stops there and keeps those bytes.
    if (cp == static_cast<gunichar>(-1) || cp == static_cast<gunichar>(-2) || !g_unichar_isspace(cp))
        return 0;
    return end - begin;
}

std::size_t space_at(std::string_view text, std::size_t at) {
    gunichar const cp = g_utf8_get_char_validated(text.data() + at, static_cast<gssize>(text.size() - at));
    if (cp == static_cast<gunichar>(-1) || cp == static_cast<gunichar>(-2) || !g_unichar_isspace(cp))
        return 0;
    return static_cast<std::size_t>(g_unichar_to_utf8(cp, nullptr));
}

}  // namespace

std::int64_t now_seconds_or(std::int64_t fallback) {
    auto const since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return fallback;
    return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

std::string trim_text(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto const n = space_at(text, begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        auto const n = space_before(text, end);
        if (n == 0) break;
        end -= n;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // seen grows only on lead bytes, and the cut falls before lead byte number count+1. So
        // "héllo" with 2 cuts at byte 3, the "l", giving "hé".
        if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80 && seen++ == count)
            return std::string(text.substr(0, i));
    }
    return std::string(text);
}

}  // namespace chat
