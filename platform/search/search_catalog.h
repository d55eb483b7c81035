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
// A catalog is a plain value owned by one thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/actions/action_address.h"
#include "platform/base/result.h"
#include "platform/search/postings.h"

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

    const SearchResult* find(std::string_view key) const;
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
    struct Entry {
        SearchResult result;
        std::string normalized_title;
        std::string normalized_body;
        bool live = true;
    };

    // Takes an entry out of the index, leaving a tombstone.
    void retire(std::uint32_t number);
    std::vector<std::uint32_t> rank(const std::vector<std::string_view>& words,
                                    std::vector<std::uint32_t>& scores) const;

    std::string m_name;
    std::vector<Entry> m_entries;  // by entry number; removed entries stay as tombstones
    std::unordered_map<std::string, EntryNumber, StringHash, std::equal_to<>> m_by_key;
    Postings m_postings;
    // A fingerprint of every change made so far: two catalogs built by the
    // same sequence of additions share it, so a cursor survives a rebuild
    // from unchanged data, and any change makes old cursors stale.
    std::uint64_t m_revision = 0;
};

}  // namespace kivo_search
