/*
 * Stores search entries by key, indexes their normalised title and text in Postings, and ranks
 * queries over that index. Entries are numbered in the order they are added and never renumbered.
 * Replacing or removing an entry marks it dead and takes out its postings. Each entry's key, title
 * and packed word numbers share one block of m_text, and repeated strings become label numbers.
 * Every add and remove changes m_revision, which cursors carry.
 */
#include "platform/search/search_catalog.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "platform/search/typo_distance.h"

namespace kivo_search {

namespace {

// Match strengths. Every class outranks the one below whatever the field;
// within a class a title match outranks a body match.
constexpr std::uint32_t exact_title = 700;
constexpr std::uint32_t exact_body = 600;
constexpr std::uint32_t prefix_title = 500;
constexpr std::uint32_t prefix_body = 400;
// Typo matches rank below every prefix match: one slip scores 250 in a title or 200 in a body, two
// slips 150 or 100.
constexpr std::uint32_t one_typo = 200;
constexpr std::uint32_t two_typos = 100;
constexpr std::uint32_t typo_title_bonus = 50;

// Entry numbers share a posting with a flag bit.
constexpr std::size_t max_entry_number =
    (std::size_t{1} << 31) - 1;  // shorter words match exactly or by prefix only

std::uint64_t mix(std::uint64_t h, std::string_view text) {
    // Order-dependent combination of the texts' hashes (boost's recipe,
    // widened to 64 bits); the length keeps field boundaries apart.
    auto const value = std::hash<std::string_view>{}(text) ^ (text.size() * 0x9e3779b97f4a7c15ull);
    return h ^ (value + 0x9e3779b97f4a7c15ull + (h << 12) + (h >> 4));
}

}  // namespace

SearchCatalog::SearchCatalog(std::string name)
    : m_name(std::move(name)), m_revision(mix(0xcbf29ce484222325ull, m_name)) {}

kivo::Status SearchCatalog::add(SearchResult entry, std::string_view indexed_text) {
    if (entry.key.empty()) return {};
    auto const& address = entry.action_address();
    if (!address) return kivo::fail("search entry `" + entry.key + "` has no action address");
    if (address->resource != entry.key)
        return kivo::fail("search entry key `" + entry.key + "` is not the address of its action");
    // Retired entries keep their numbers, so they also count toward this limit.
    if (m_entries.size() >= max_entry_number) return kivo::fail("search catalog is full");
    constexpr std::size_t longest = std::numeric_limits<std::uint32_t>::max() / 4;
    if (entry.key.size() > longest || entry.title.size() > longest)
        return kivo::fail("search entry `" + entry.key.substr(0, 64) + "` is too long");

    auto const number = static_cast<EntryNumber>(m_entries.size());
    // The old entry is replaced only after every check has passed, so a refused entry leaves it in
    // place. The new entry always takes a fresh number at the end.
    if (auto slot = m_by_key.find(std::string_view(entry.key)); slot != m_by_key.end()) {
        retire(slot->second);
        m_by_key.erase(slot);
    }

    std::vector<WordNumber> words;
    add_postings(m_postings, number, normalize_search_text(entry.title), normalize_search_text(indexed_text),
                 words);

    // The word numbers ascending, each as its difference from the one
    // before in 7-bit groups: most take one or two bytes instead of four.
    std::sort(words.begin(), words.end());
    std::string packed_words;
    WordNumber previous = 0;
    // For example, words {3, 200}: 3 is the byte 0x03, and the gap of 197 becomes 0xC5 (the low
    // seven bits, 69, plus the continuation bit) and then 0x01.
    for (auto const number : words) {
        for (auto gap = number - previous;; gap >>= 7) {
            packed_words.push_back(static_cast<char>((gap & 0x7f) | (gap > 0x7f ? 0x80 : 0)));
            if (gap <= 0x7f) break;
        }
        previous = number;
    }

    Entry stored;
    stored.key_size = static_cast<std::uint32_t>(entry.key.size());
    stored.title_size = static_cast<std::uint32_t>(entry.title.size());
    stored.words_size = static_cast<std::uint32_t>(packed_words.size());
    // One block holds the key, then the title, then the packed words; retire and result_of find
    // each part from the stored sizes.
    char* text = m_text.allocate(entry.key.size() + entry.title.size() + packed_words.size());
    stored.text = text;
    for (std::string_view part :
         {std::string_view(entry.key), std::string_view(entry.title), std::string_view(packed_words)})
        text = std::copy(part.begin(), part.end(), text);
    stored.group = label(entry.group);
    stored.subtitle = label(entry.subtitle);
    stored.kind_label = label(entry.kind_label);
    stored.action = label(address->action);
    stored.priority = entry.priority;
    stored.dated = entry.recency.has_value();
    stored.recency = entry.recency.value_or(0);
    // Each field is folded in order, then priority, then recency when present, so any difference
    // between entries gives a different revision.
    m_revision = mix(m_revision, "add");
    for (std::string_view field :
         {std::string_view(entry.key), std::string_view(entry.group), std::string_view(entry.title),
          std::string_view(entry.subtitle), std::string_view(entry.kind_label),
          std::string_view(address->action), indexed_text})
        m_revision = mix(m_revision, field);
    m_revision = mix(m_revision, std::string_view(reinterpret_cast<const char*>(&entry.priority), 1));
    if (entry.recency)
        m_revision = mix(m_revision, std::string_view(reinterpret_cast<const char*>(&*entry.recency),
                                                      sizeof(std::int64_t)));

    m_entries.push_back(stored);
    m_by_key.emplace(m_entries.back().key(), number);
    return {};
}

void SearchCatalog::retire(std::uint32_t number) {
    auto& entry = m_entries[number];
    std::vector<WordNumber> words;
    WordNumber previous = 0;
    WordNumber gap = 0;
    unsigned shift = 0;
    // Reverses add's packing: seven bits are gathered at a time up to a byte without the high bit,
    // and each gap is added to the previous number.
    for (auto byte : std::string_view(entry.text + entry.key_size + entry.title_size, entry.words_size)) {
        gap |= static_cast<WordNumber>(static_cast<unsigned char>(byte) & 0x7f) << shift;
        shift += 7;
        if (static_cast<unsigned char>(byte) & 0x80) continue;
        previous += gap;
        words.push_back(previous);
        gap = 0;
        shift = 0;
    }
    remove_postings(m_postings, number, words);
    // The entry stays in m_entries, marked dead; removing its key from m_by_key is the caller's
    // job.
    entry.live = false;
    m_revision = mix(mix(m_revision, "remove"), entry.key());
}

std::uint32_t SearchCatalog::label(std::string_view text) {
    if (auto it = m_label_numbers.find(text); it != m_label_numbers.end()) return it->second;
    auto const number = static_cast<std::uint32_t>(m_labels.size());
    m_labels.emplace_back(text);
    m_label_numbers.emplace(std::string(text), number);
    return number;
}

SearchResult SearchCatalog::result_of(const Entry& entry) const {
    SearchResult result;
    result.key = std::string(entry.key());
    result.group = m_labels[entry.group];
    result.title = std::string(entry.text + entry.key_size, entry.title_size);
    result.subtitle = m_labels[entry.subtitle];
    result.kind_label = m_labels[entry.kind_label];
    result.action = kivo_actions::ActionAddress{result.key, m_labels[entry.action]};
    result.priority = entry.priority;
    if (entry.dated) result.recency = entry.recency;
    return result;
}

void SearchCatalog::reserve(std::size_t entries) {
    m_by_key.reserve(m_by_key.size() + entries);
}

bool SearchCatalog::remove(std::string_view key) {
    auto it = m_by_key.find(key);
    if (it == m_by_key.end()) return false;
    retire(it->second);
    m_by_key.erase(it);
    return true;
}

std::optional<SearchResult> SearchCatalog::find(std::string_view key) const {
    auto it = m_by_key.find(key);
    if (it == m_by_key.end()) return std::nullopt;
    return result_of(m_entries[it->second]);
}

// Takes the query words in turn. Each entry still in the running gets its best score for the word,
// added to its total. An entry drops out at the first word it misses, because matched[e] equals
// the round only when e matched every earlier word. hits ends up holding the live entries that
// matched every word, unsorted.
void SearchCatalog::rank(const std::vector<std::string_view>& words) const {
    auto const n = m_entries.size();
    auto& scores = m_scratch.scores;
    auto& matched = m_scratch.matched;
    auto& best = m_scratch.best;
    auto& touched = m_scratch.touched;
    scores.assign(n, 0);
    matched.assign(n, 0);
    best.assign(n, 0);

    for (std::size_t w = 0; w < words.size(); ++w) {
        auto const word = words[w];
        auto const round = static_cast<std::uint16_t>(w);
        touched.clear();
        // A best of zero marks an entry not yet offered this round, since every score is positive.
        // When several vocabulary words match one query word, only the highest score counts.
        auto offer_list = [&](const WordPostings* postings, std::uint32_t title_score,
                              std::uint32_t body_score) {
            if (!postings) return;
            for (auto posting : postings->list) {
                auto const entry = posting_entry(posting);
                if (matched[entry] != round)  // missed an earlier word: out
                    continue;
                if (best[entry] == 0) touched.push_back(entry);
                best[entry] = std::max(best[entry], posting_in_title(posting) ? title_score : body_score);
            }
        };

        offer_list(m_postings.find(word), exact_title, exact_body);
        auto const& vocabulary = m_postings.vocabulary;
        // upper_bound skips the word itself, already offered as exact. The sorted set keeps every
        // word with this prefix in one run after it.
        for (auto it = vocabulary.upper_bound(word); it != vocabulary.end() && it->starts_with(word); ++it)
            offer_list(m_postings.find(*it), prefix_title, prefix_body);

        auto const letters = code_points_of(word);
        if (auto const allowed = typos_allowed(letters.size()); allowed > 0) {
            // Vocabulary words within the slips allowed: the shapes rule out
            // nearly every word before any is spelt out.
            auto const shape = word_shape(word);
            // Scans every word number. Dropped slots have length zero and are skipped.
            for (std::size_t number = 0; number < m_postings.shape_by_number.size(); ++number) {
                auto const& other = m_postings.shape_by_number[number];
                auto const gap =
                    other.length > shape.length ? other.length - shape.length : shape.length - other.length;
                if (other.length == 0 || gap > allowed ||
                    static_cast<std::size_t>(std::popcount(other.letters ^ shape.letters)) > 2 * allowed)
                    continue;
                auto const candidate = m_postings.word_by_number[number];
                auto const distance = typo_distance(letters, code_points_of(candidate), allowed);
                if (distance == 0 || distance > allowed) continue;
                auto const score = distance == 1 ? one_typo : two_typos;
                offer_list(m_postings.find(candidate), score + typo_title_bonus, score);
            }
        }

        // For example, "cat hat" against an entry with title "cat" and "hats" in its body: 700 for
        // the exact title word, then 400 for the body prefix, 1100 in all.
        for (auto entry : touched) {
            ++matched[entry];
            scores[entry] += best[entry];
            best[entry] = 0;
        }
    }

    auto& hits = m_scratch.hits;
    hits.clear();
    auto const all = static_cast<std::uint16_t>(words.size());
    for (std::uint32_t entry = 0; entry < n; ++entry) {
        if (matched[entry] == all && m_entries[entry].live) hits.push_back(entry);
    }
}

SearchPage SearchCatalog::query_page(std::string_view query, const std::optional<SearchCursor>& cursor,
                                     std::size_t page_size) const {
    SearchPage page;
    auto const normalized = normalize_search_text(query);
    auto const words = index_tokens(normalized);
    std::size_t offset = 0;
    // A cursor counts only for the same normalised query at an unchanged revision; otherwise the
    // page starts from the top and sets restarted.
    if (cursor) {
        if (cursor->query == normalized && cursor_is_current(*cursor))
            offset = cursor->offset;
        else
            page.restarted = true;
    }
    // An empty query, a page size of zero or more than 64 words gives an empty page with a total
    // of zero.
    if (words.empty() || page_size == 0 || words.size() > 64) return page;

    rank(words);
    auto& hits = m_scratch.hits;
    auto const& scores = m_scratch.scores;
    page.total = hits.size();
    if (offset >= hits.size()) return page;

    // Ties fall through priority, undated before dated, newer first, then entry number. No two
    // entries compare equal, so every call orders the hits the same way, and a later page can
    // continue from an offset.
    auto const before = [&](std::uint32_t a, std::uint32_t b) {
        if (scores[a] != scores[b]) return scores[a] > scores[b];
        auto const& ra = m_entries[a];
        auto const& rb = m_entries[b];
        if (ra.priority != rb.priority) return ra.priority > rb.priority;
        // Named things (no time) before dated ones; newer first among those.
        if (ra.dated != rb.dated) return !ra.dated;
        if (ra.dated && ra.recency != rb.recency) return ra.recency > rb.recency;
        return a < b;
    };
    auto const end = std::min(hits.size(), offset + page_size);
    // Sorts only the first offset + page_size hits; the ones before offset are sorted again and
    // skipped.
    std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(end), hits.end(), before);
    for (auto i = offset; i < end; ++i)
        page.hits.push_back(SearchHit{result_of(m_entries[hits[i]]), scores[hits[i]]});
    if (end < hits.size()) page.next = SearchCursor{normalized, m_revision, static_cast<std::uint32_t>(end)};
    return page;
}

SearchStats SearchCatalog::stats() const {
    SearchStats stats;
    stats.entries = m_by_key.size();
    stats.words = m_postings.words.size();
    stats.postings = m_postings.total;
    stats.revision = m_revision;
    return stats;
}

bool SearchCatalog::cursor_is_current(const SearchCursor& cursor) const {
    // Any add or remove since the cursor was made changes m_revision and so makes the cursor
    // stale.
    return cursor.revision == m_revision;
}

}  // namespace kivo_search
