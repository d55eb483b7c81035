#pragma once

// The inverted index behind a search catalog.
//
// Words: for every distinct word, the ascending list of the entries whose
// title or indexed text contains it, each posting flagged when the word is
// in the entry's title. Entry numbers only grow, so appending keeps every
// list sorted.
//
// Shapes: for every word of the vocabulary, its letters in brief, so that a
// misspelt query word finds the words within an edit or two of it by
// comparing a few bits per word before spelling out any; kept per distinct
// word rather than per entry, which keeps building cheap.

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/search/search_text.h"

namespace kivo_search {

using EntryNumber = std::uint32_t;
using WordNumber = std::uint32_t;

// entry << 1 | (1 when the word is in the entry's title)
using Posting = std::uint32_t;
inline EntryNumber posting_entry(Posting p) {
    return p >> 1;
}
inline bool posting_in_title(Posting p) {
    return (p & 1u) != 0;
}

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct WordPostings {
    WordNumber number = 0;
    std::vector<Posting> list;
};

// One bit per letter present (its code point modulo 64) and the length in
// code points. Words within k edits of each other differ in length by at
// most k and in at most 2k bits.
struct WordShape {
    std::uint64_t letters = 0;
    std::uint32_t length = 0;
};
WordShape word_shape(std::string_view word);

struct Postings {
    std::unordered_map<std::string, WordPostings, StringHash, std::equal_to<>> words;
    std::set<std::string_view> vocabulary;         // the keys of `words`, sorted, for prefix lookups
    std::vector<std::string_view> word_by_number;  // empty where a word was dropped
    std::vector<WordShape> shape_by_number;
    std::size_t total = 0;  // postings in all word lists

    const WordPostings* find(std::string_view word) const;
};

// Indexes entry `entry` (greater than any indexed before) under the words of
// its normalised title and normalised body, and appends the numbers of its
// distinct words to `words`: all that taking it out again needs.
void add_postings(Postings& postings, EntryNumber entry, std::string_view normalized_title,
                  std::string_view normalized_body, std::vector<WordNumber>& words);

// Takes entry `entry` out of the lists of `words` (the numbers add_postings
// gave it); words left without entries leave the vocabulary.
void remove_postings(Postings& postings, EntryNumber entry, std::span<const WordNumber> words);

}  // namespace kivo_search
