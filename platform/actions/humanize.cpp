/*
 * Turns code identifiers into readable labels. split_words scans once, cutting at separators and
 * at case or digit changes; humanize_identifier joins the words with single spaces and recases
 * them. All character tests are ASCII-only, so other bytes are copied through unchanged.
 */
#include "platform/actions/humanize.h"

#include <vector>

namespace kivo_actions {

namespace {

// A non-ASCII byte is neither upper, lower nor digit under these tests.
bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_separator(char c) {
    return c == '_' || c == '-' || c == '.' || c == ' ' || c == '\t';
}
char to_lower(char c) {
    return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}
char to_upper(char c) {
    return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    // The word is moved out and then cleared, since the moved-from string's contents are
    // unspecified.
    auto flush = [&] {
        if (!current.empty()) words.push_back(std::move(current));
        current.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (is_separator(c)) {
            // A separator only ends the current word, so leading, trailing or repeated separators
            // yield no empty words.
            flush();
            continue;
        }
        if (!current.empty()) {
            char const prev = current.back();
            // One character of lookahead is needed to find where a capital run ends.
            bool const next_lower = i + 1 < text.size() && is_lower(text[i + 1]);
            // For "HTTPRequest", at 'R' the previous char 'P' is upper and the next 'e' is lower,
            // giving "HTTP" and "Request". For "v2X", the '2' follows a letter and the 'X' follows
            // a digit, giving "v", "2" and "X". A lower-case letter after a digit does not split,
            // so "mark2go" gives "mark" and "2go".
            bool const boundary = (is_upper(c) && (is_lower(prev) || is_digit(prev))) ||
                                  (is_upper(c) && is_upper(prev) && next_lower) ||
                                  (is_digit(c) && !is_digit(prev)) ||
                                  (!is_digit(c) && is_digit(prev) && !is_lower(c));
            if (boundary) flush();
        }
        current += c;
    }
    flush();
    return words;
}

}  // namespace

std::string humanize_identifier(std::string_view identifier) {
    std::string out;
    auto const words = split_words(identifier);
    for (std::size_t w = 0; w < words.size(); ++w) {
        if (w > 0) out += ' ';
        for (std::size_t i = 0; i < words[w].size(); ++i) {
            char const c = words[w][i];
            // Only the very first character is upper-cased, so a leading digit stays as it is:
            // "2fa" stays "2fa".
            out += (w == 0 && i == 0) ? to_upper(c) : to_lower(c);
        }
    }
    return out;
}

}  // namespace kivo_actions
