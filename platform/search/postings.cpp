/*
 * Maintains the inverted index. Each distinct word of an entry gets one posting in that word's
 * list. A new word takes the next word number and a shape, and a word whose list empties is
 * dropped. Word numbers are never reused, so the numbers stored for other entries stay valid.
 */
#include "platform/search/postings.h"

#include <algorithm>

namespace kivo_search {

namespace {

struct WordOfEntry {
    std::string_view word;
    bool in_title = false;
};

// The distinct words of title and body, each flagged when in the title.
std::vector<WordOfEntry> entry_words(std::string_view normalized_title, std::string_view normalized_body) {
    auto const title = index_tokens(normalized_title);
    auto const body = index_tokens(normalized_body);
    std::vector<WordOfEntry> out;
    out.reserve(title.size() + body.size());
    std::size_t t = 0;
    std::size_t b = 0;
    // Merges two token lists that must each be sorted and free of repeats. A word in both is taken
    // once, from the title: title {a, c} and body {b, c} give a, b, c(title).
    while (t < title.size() || b < body.size()) {
        if (b == body.size() || (t < title.size() && title[t] <= body[b])) {
            if (b < body.size() && title[t] == body[b]) ++b;
            out.push_back({title[t++], true});
        } else {
            out.push_back({body[b++], false});
        }
    }
    return out;
}

WordPostings& word_entry(Postings& postings, std::string_view word) {
    auto it = postings.words.find(word);
    if (it != postings.words.end()) return it->second;
    WordPostings fresh;
    fresh.number = static_cast<WordNumber>(postings.word_by_number.size());
    // The map's nodes never move, so vocabulary and word_by_number can hold views of the key until
    // the word is dropped.
    it = postings.words.emplace(std::string(word), std::move(fresh)).first;
    postings.vocabulary.insert(it->first);
    postings.word_by_number.push_back(it->first);
    postings.shape_by_number.push_back(word_shape(word));
    return it->second;
}

// The word must be present. Its slot is blanked, not removed, and the zero length marks it for the
// typo scan. The set entry goes first because its view points into the map's key.
void drop_word(Postings& postings, std::string_view word) {
    auto it = postings.words.find(word);
    auto const number = it->second.number;
    postings.word_by_number[number] = {};
    postings.shape_by_number[number] = {};
    postings.vocabulary.erase(it->first);
    postings.words.erase(it);
}

}  // namespace

WordShape word_shape(std::string_view word) {
    WordShape shape;
    for (char32_t c : code_points_of(word)) {
        // For example, 'a' (97) sets bit 33.
        shape.letters |= std::uint64_t{1} << (c % 64);
        ++shape.length;
    }
    return shape;
}

const WordPostings* Postings::find(std::string_view word) const {
    auto it = words.find(word);
    return it == words.end() ? nullptr : &it->second;
}

void add_postings(Postings& postings, EntryNumber entry, std::string_view normalized_title,
                  std::string_view normalized_body, std::vector<WordNumber>& words) {
    for (auto const& w : entry_words(normalized_title, normalized_body)) {
        auto& word = word_entry(postings, w.word);
        word.list.push_back((entry << 1) | (w.in_title ? 1u : 0u));
        words.push_back(word.number);
        ++postings.total;
    }
}

void remove_postings(Postings& postings, EntryNumber entry, std::span<const WordNumber> words) {
    for (auto const number : words) {
        // Skips out-of-range numbers, dropped words and entries not in the list, so a stale or
        // repeated removal changes nothing.
        if (number >= postings.word_by_number.size()) continue;
        auto const word = postings.word_by_number[number];
        auto it = postings.words.find(word);
        if (word.empty() || it == postings.words.end()) continue;
        auto& list = it->second.list;
        // Binary search works because add_postings only appends ascending entries.
        auto at = std::lower_bound(list.begin(), list.end(), entry,
                                   [](Posting p, EntryNumber e) { return posting_entry(p) < e; });
        if (at == list.end() || posting_entry(*at) != entry) continue;
        list.erase(at);
        --postings.total;
        if (list.empty()) drop_word(postings, word);
    }
}

}  // namespace kivo_search
