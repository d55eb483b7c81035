#pragma once

// Text preparation shared by indexing and querying: both sides go through
// the same normalisation, so a query matches exactly what was indexed.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_search {

// Folds case (Unicode case folding, "Straße" -> "strasse") and accents
// ("Café" -> "cafe"), applies compatibility normalisation ("ﬁ" -> "fi") and
// leaves everything else in place. Invalid UTF-8 is repaired first (bad
// bytes become U+FFFD), so any input is accepted.
std::string normalize_search_text(std::string_view text);

// The distinct words of normalised text, sorted: maximal runs of letters
// and digits. The views point into `normalized`.
std::vector<std::string_view> index_tokens(std::string_view normalized);

// The code points of normalised text.
std::u32string code_points_of(std::string_view normalized);

// A character trigram, three code points packed 21 bits each.
using SearchGram = std::uint64_t;

// The distinct trigrams of every word of normalised text, each word padded
// with one space at either end (so "ab" gives " ab" and "ab "), sorted.
// Shared trigrams are what lets a misspelt word find the right one.
std::vector<SearchGram> index_grams(std::string_view normalized);

// The trigrams of one word, with the same padding, in order and with repeats.
std::vector<SearchGram> word_grams(std::string_view word);

}  // namespace kivo_search
