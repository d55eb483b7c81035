#pragma once

// A keyed, searchable list of things an application wants to be findable.
//
// Each entry is indexed by the words of its title and of its indexed text.
// A query matches an entry when every query word matches one of the entry's
// words: exactly, as its start, or within the typing slips its length
// allows (typo_distance.h: one for 4 letters or more, two for 8 or more; a
// swap of neighbours counts one), which finds "address" for "adress" and
// for "adderss". Results are ranked by match strength (exact word, then
// word prefix, then one slip, then two; a title match above a body match
// within each), then by the entry's priority, then undated
// entries before dated ones and newer before older, then by insertion
// order, so the order is total and pages are
// stable: as long as the catalog does not change, paging with the returned
// cursors yields every hit exactly once.
//
// A catalog is a plain value owned by one thread. It is movable, not
// copyable: its entries are packed into storage of its own and read back
// into results only for the hits a query returns, so that a catalog of
// every message of a large workspace stays a few hundred bytes per entry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/actions/action_address.h"
#include "platform/base/result.h"
#include "platform/search/chunked_vector.h"
#include "platform/search/postings.h"
#include "platform/search/text_arena.h"

namespace kivo_search {

struct SearchResult {
    std::string key;                                    // the encoded resource address; must match `action`
    std::string group;                                  // section title of the result list ("Messages")
    std::string title;                                  // main line
    std::string subtitle;                               // second line; empty for none
    std::string kind_label;                             // short badge ("Person"); empty for none
    std::optional<kivo_actions::ActionAddress> action;  // what choosing the result runs
    std::uint8_t priority = default_priority;  // breaks ties between equally strong matches; higher first
    std::optional<std::int64_t> recency;       // a time in seconds, for dated entries (messages)

    static constexpr std::uint8_t default_priority = 50;

    const std::optional<kivo_actions::ActionAddress>& action_address() const { return action; }

    bool operator==(const SearchResult&) const = default;
};

struct SearchHit {
    SearchResult result;
    std::uint32_t score = 0;

    bool operator==(const SearchHit&) const = default;
};

// Where the next page starts. Only meaningful for the catalog revision it
// was made for.
struct SearchCursor {
    std::string query;  // normalised
    std::uint64_t revision = 0;
    std::uint32_t offset = 0;

    bool operator==(const SearchCursor&) const = default;
};

struct SearchPage {
    std::vector<SearchHit> hits;
    std::optional<SearchCursor> next;  // absent on the last page
    std::size_t total = 0;             // hits over all pages
    bool restarted = false;            // the cursor given was stale; this is the first page

    bool operator==(const SearchPage&) const = default;
};

struct SearchStats {
    std::size_t entries = 0;
    std::size_t words = 0;  // distinct words over titles and indexed texts
    std::size_t postings = 0;
    std::uint64_t revision = 0;

    bool operator==(const SearchStats&) const = default;
};

class SearchCatalog {
public:
    static constexpr std::size_t default_page_size = 20;

    explicit SearchCatalog(std::string name);

    const std::string& name() const { return m_name; }

    // Adds `entry`, indexed by `indexed_text`, replacing any entry under the
    // same key. An entry with an empty key is ignored. Refused, leaving the
    // catalog unchanged: an entry without an action address, and one whose
    // key is not the resource address of its action address.
    kivo::Status add(SearchResult entry, std::string_view indexed_text);

    // Makes room for `entries` more entries, for callers that know how many
    // they will add.
    void reserve(std::size_t entries);

    // Removes the entry under `key`; false when there is none.
    bool remove(std::string_view key);

    std::optional<SearchResult> find(std::string_view key) const;
    std::size_t size() const { return m_by_key.size(); }

    // One page of the hits for `query`. Without a cursor, or with one that is
    // not current or belongs to another query, the first page is answered.
    SearchPage query_page(std::string_view query, const std::optional<SearchCursor>& cursor = std::nullopt,
                          std::size_t page_size = default_page_size) const;

    SearchStats stats() const;

    // True while the catalog holds exactly what it held when `cursor` was made.
    bool cursor_is_current(const SearchCursor& cursor) const;

    std::uint64_t revision() const { return m_revision; }

private:
    // An entry as stored: its key and title and the numbers of its words
    // lie together in the arena; the group, subtitle, kind label and action
    // name, each shared by many entries (a message's subtitle names its
    // author and conversation), are numbers into m_labels. The key is
    // stored once: add() makes sure the action's resource is the key.
    struct Entry {
        const char* text = nullptr;
        std::uint32_t key_size = 0;
        std::uint32_t title_size = 0;
        std::uint32_t words_size = 0;  // bytes
        std::uint32_t group = 0;
        std::uint32_t subtitle = 0;
        std::uint32_t kind_label = 0;
        std::uint32_t action = 0;
        std::uint8_t priority = SearchResult::default_priority;
        bool dated = false;
        bool live = true;
        std::int64_t recency = 0;

        std::string_view key() const { return {text, key_size}; }
    };

    // Takes an entry out of the index, leaving a tombstone.
    void retire(std::uint32_t number);
    // Leaves the live entries matching every word in m_scratch.hits, in
    // entry order, and their scores in m_scratch.scores.
    void rank(const std::vector<std::string_view>& words) const;
    std::uint32_t label(std::string_view text);
    SearchResult result_of(const Entry& entry) const;

    std::string m_name;
    // By entry number; removed entries stay as tombstones. Chunked, so that
    // adding to a large catalog never moves the entries already there.
    ChunkedVector<Entry> m_entries;
    TextArena m_text;
    std::unordered_map<std::string_view, EntryNumber, StringHash, std::equal_to<>> m_by_key;  // into m_text
    std::vector<std::string> m_labels;
    std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> m_label_numbers;
    Postings m_postings;
    // Ranking needs a few bytes per entry; memory that fresh costs more in
    // page faults than the ranking itself, so every query reuses it. This
    // is why even const use of a catalog is from one thread at a time.
    struct RankScratch {
        std::vector<std::uint32_t> scores;   // by entry: the sum over the words so far
        std::vector<std::uint16_t> matched;  // by entry: how many words it matched
        std::vector<std::uint32_t> best;     // by entry: the current word's best score
        std::vector<std::uint32_t> touched;  // the entries the current word reached
        std::vector<std::uint32_t> hits;
    };
    mutable RankScratch m_scratch;
    // A fingerprint of every change made so far: two catalogs built by the
    // same sequence of additions share it, so a cursor survives a rebuild
    // from unchanged data, and any change makes old cursors stale.
    std::uint64_t m_revision = 0;
};

}  // namespace kivo_search
