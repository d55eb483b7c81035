/*
 * Builds and trims the inverted index. add_postings and remove_postings visit the same lists
 * through for_each_list (title words, body words, body grams), so removing with the same texts
 * reaches the lists that adding touched. A WordPostings' vocabulary gains or loses a key view only
 * when its list is created or dropped. Postings::total moves by one per append or successful
 * erase.
 */
#include "platform/ui/search/postings.h"

#include <algorithm>

namespace kivo_ui::search::provider {

namespace {

void add_word(WordPostings& words, std::string_view word, EntryNumber entry, std::size_t& total)
{
    auto it = words.lists.find(word);
    if (it == words.lists.end()) {
        // A new word gets an empty list, and the vocabulary views the map's own key rather than
        // the caller's string_view, so the view stays valid while the word is indexed.
        it = words.lists.emplace(std::string(word), PostingList{}).first;
        words.vocabulary.insert(it->first);
    }
    // Appending keeps the list ascending only while entries arrive in increasing order, as
    // add_postings requires.
    it->second.push_back(entry);
    ++total;
}

bool erase_from(PostingList& list, EntryNumber entry)
{
    // The binary search needs a sorted list; an absent entry leaves the list unchanged and returns
    // false, so the caller does not decrement total.
    auto it = std::lower_bound(list.begin(), list.end(), entry);
    if (it == list.end() || *it != entry)
        return false;
    list.erase(it);
    return true;
}

void remove_word(WordPostings& words, std::string_view word, EntryNumber entry, std::size_t& total)
{
    auto it = words.lists.find(word);
    if (it == words.lists.end() || !erase_from(it->second, entry))
        return;
    --total;
    // The vocabulary view is erased first, while the key it points at still exists, and then the
    // emptied list is dropped.
    if (it->second.empty()) {
        words.vocabulary.erase(it->first);
        words.lists.erase(it);
    }
}

}  // namespace

const PostingList* WordPostings::find(std::string_view word) const
{
    auto it = lists.find(word);
    return it == lists.end() ? nullptr : &it->second;
}

// Visits every list an entry with these texts belongs to.
template <class OnWord, class OnGram>
void for_each_list(Postings& postings, std::string_view normalized_title, std::string_view normalized_body, OnWord&& on_word,
    OnGram&& on_gram)
{
    for (auto word : index_tokens(normalized_title))
        on_word(postings.title_words, word);
    for (auto word : index_tokens(normalized_body))
        on_word(postings.body_words, word);
    for (auto gram : index_grams(normalized_body))
        on_gram(gram);
}

void add_postings(Postings& postings, EntryNumber entry, std::string_view normalized_title, std::string_view normalized_body)
{
    for_each_list(
        postings, normalized_title, normalized_body,
        [&](WordPostings& words, std::string_view word) { add_word(words, word, entry, postings.total); },
        [&](SearchGram gram) {
            postings.grams[gram].push_back(entry);
            ++postings.total;
        });
}

void remove_postings(Postings& postings, EntryNumber entry, std::string_view normalized_title, std::string_view normalized_body)
{
    for_each_list(
        postings, normalized_title, normalized_body,
        [&](WordPostings& words, std::string_view word) { remove_word(words, word, entry, postings.total); },
        [&](SearchGram gram) {
            auto it = postings.grams.find(gram);
            if (it == postings.grams.end() || !erase_from(it->second, entry))
                return;
            --postings.total;
            if (it->second.empty())
                postings.grams.erase(it);
        });
}

}  // namespace kivo_ui::search::provider
