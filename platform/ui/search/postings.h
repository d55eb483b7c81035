#pragma once

// The inverted index behind a search catalog: for every word and every
// trigram, the ascending list of entry numbers whose text contains it.
// Entry numbers only grow, so appending keeps every list sorted.

#include "platform/ui/search/search_text.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kivo_ui::search::provider {

using EntryNumber = std::uint32_t;
using PostingList = std::vector<EntryNumber>;

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Words of one field (title or body), with their sorted vocabulary for
// prefix lookups. `vocabulary` views the map's keys, which stay put while
// the word is indexed.
struct WordPostings {
    std::unordered_map<std::string, PostingList, StringHash, std::equal_to<>> lists;
    std::set<std::string_view> vocabulary;

    const PostingList* find(std::string_view word) const;
};

struct Postings {
    WordPostings title_words;
    WordPostings body_words;
    std::unordered_map<SearchGram, PostingList> grams;  // body trigrams
    std::size_t total = 0;                              // entries in all lists

    bool operator==(const Postings&) const = delete;
};

// Indexes entry `entry` (greater than any indexed before) under the words
// of its normalised title and the words and trigrams of its normalised body.
void add_postings(Postings& postings, EntryNumber entry, std::string_view normalized_title, std::string_view normalized_body);

// Takes entry `entry` out of every list it was added to with the same texts;
// lists left empty are dropped.
void remove_postings(Postings& postings, EntryNumber entry, std::string_view normalized_title, std::string_view normalized_body);

}  // namespace kivo_ui::search::provider
