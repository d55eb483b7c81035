/*
 * Finds web and mail links in message text as byte spans. find_links walks the text once. Where a
 * byte starts the text or follows a non-word byte, it tries each scheme case-insensitively, then
 * runs forward to a byte that ends a link. It then lets trim_end drop sentence punctuation and
 * unmatched closing brackets from the tail.
 */
#include "apps/chat/src/records/links.h"

#include <array>
#include <cctype>

namespace chat {

namespace {

constexpr std::array<std::string_view, 3> schemes = {"https://", "http://", "mailto:"};

bool starts_with_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// Bytes 0x80 and up count as word bytes, so a scheme glued to a non-ASCII letter is not a link
// start.
bool is_word(unsigned char c) {
    return std::isalnum(c) || c >= 0x80;
}

// ASCII white space ends a link; so do the bytes of no URL (quotes, angle
// brackets), which often wrap one.
bool ends_link(unsigned char c) {
    return std::isspace(c) || c == '<' || c == '>' || c == '"' || c == '`';
}

// Drops what reads as the sentence's rather than the link's: closing
// punctuation, and closing brackets beyond the opening ones in the link.
std::size_t trim_end(std::string_view text, std::size_t begin, std::size_t end) {
    constexpr std::string_view opening = "([{";
    constexpr std::string_view closing = ")]}";
    std::array<long, 3> open_count{};
    std::array<long, 3> close_count{};
    for (std::size_t i = begin; i < end; ++i) {
        if (auto k = opening.find(text[i]); k != std::string_view::npos) ++open_count[k];
        if (auto k = closing.find(text[i]); k != std::string_view::npos) ++close_count[k];
    }
    while (end > begin) {
        char last = text[end - 1];
        if (std::string_view(".,;:!?'").find(last) != std::string_view::npos) {
            --end;
            continue;
        }
        auto k = closing.find(last);
        // For "Foo_(bar))" one "(" against two ")" drops the last ")", leaving one of each, and
        // the next ")" then stops the loop.
        if (k == std::string_view::npos || close_count[k] <= open_count[k]) break;
        --close_count[k];
        --end;
    }
    return end;
}

}  // namespace

std::vector<LinkSpan> find_links(std::string_view text) {
    std::vector<LinkSpan> links;
    std::size_t i = 0;
    while (i < text.size()) {
        std::string_view scheme;
        if (i == 0 || !is_word(static_cast<unsigned char>(text[i - 1]))) {
            for (std::string_view s : schemes)
                if (starts_with_ci(text.substr(i), s)) {
                    scheme = s;
                    break;
                }
        }
        if (scheme.empty()) {
            ++i;
            continue;
        }
        std::size_t end = i + scheme.size();
        while (end < text.size() && !ends_link(static_cast<unsigned char>(text[end]))) ++end;
        std::size_t trimmed = trim_end(text, i + scheme.size(), end);
        // The check is measured from just after the scheme, so a scheme followed only by white
        // space or punctuation yields no span.
        if (trimmed > i + scheme.size()) links.push_back({i, trimmed});
        // Resuming at the untrimmed end means no byte inside a found link, trimmed or not, is
        // tried as a new start.
        i = end;
    }
    return links;
}

}  // namespace chat
