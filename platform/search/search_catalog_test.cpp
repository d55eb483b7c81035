/*
 * Exercises SearchCatalog through its public calls: adding, replacing and removing entries while
 * checking that stats() returns to its earlier counts, the order query_page ranks hits in, how
 * many slips a query word may hold, folding of case and accents, and paging with cursors across a
 * rebuild and after a change. Each test builds its own catalog from the entry() helper, whose key
 * matches its action's resource, so add() accepts it. keys_of() reduces a page to its keys in
 * ranked order, so whole orderings can be compared at once.
 */
#include "platform/search/search_catalog.h"

#include <gtest/gtest.h>

#include <set>

using kivo_actions::ActionAddress;
using kivo_search::SearchCatalog;
using kivo_search::SearchCursor;
using kivo_search::SearchResult;

namespace {

SearchResult entry(std::string key, std::string title, std::string group = "Messages") {
    SearchResult result;
    // The key is copied here before it is moved into the action address; swapping these two lines
    // would leave result.key holding a moved-from value, and add() refuses an entry whose key is
    // not its action's resource.
    result.key = key;
    result.group = std::move(group);
    result.title = std::move(title);
    result.action = ActionAddress{std::move(key), "open"};
    return result;
}

// Keys come out in the page's ranked order, so a test can check a whole ordering with one
// EXPECT_EQ.
std::vector<std::string> keys_of(const kivo_search::SearchPage& page) {
    std::vector<std::string> keys;
    for (auto const& hit : page.hits) keys.push_back(hit.result.key);
    return keys;
}

}  // namespace

TEST(SearchCatalog, AddRefusesEntriesWithoutMatchingAddressAndIgnoresEmptyKeys) {
    SearchCatalog catalog("Chat");
    // stats() includes the revision, so the comparison at the end also shows that neither the
    // refused adds nor the ignored empty key counted as a change.
    auto const before = catalog.stats();

    auto no_address = entry("chat.channel:c_1", "general");
    no_address.action.reset();
    EXPECT_FALSE(catalog.add(no_address, "general").has_value());

    auto mismatched = entry("chat.channel:c_1", "general");
    mismatched.action = ActionAddress{"chat.channel:c_2", "open"};
    EXPECT_FALSE(catalog.add(mismatched, "general").has_value());

    auto no_key = entry("", "general");
    // An empty key is ignored, not refused: add() reports success here, unlike the two cases
    // above.
    EXPECT_TRUE(catalog.add(no_key, "general").has_value());

    EXPECT_EQ(catalog.stats(), before);  // nothing stored, nothing indexed
    EXPECT_TRUE(catalog.query_page("general").hits.empty());
}

TEST(SearchCatalog, ReplacingAnEntryDropsItsOldPostings) {
    SearchCatalog catalog("Chat");
    ASSERT_TRUE(catalog.add(entry("chat.message:m_1", "hello"), "alpha words").has_value());
    // Same key with a new title and text: the replacement must unindex "alpha", not leave both
    // versions' words reachable.
    ASSERT_TRUE(catalog.add(entry("chat.message:m_1", "hello again"), "beta words").has_value());

    EXPECT_EQ(catalog.size(), 1u);
    EXPECT_TRUE(catalog.query_page("alpha").hits.empty());
    EXPECT_EQ(keys_of(catalog.query_page("beta")), std::vector<std::string>{"chat.message:m_1"});
    EXPECT_EQ(catalog.find("chat.message:m_1")->title, "hello again");

    // Removing the only entry leaves an index as empty as a fresh one.
    EXPECT_TRUE(catalog.remove("chat.message:m_1"));
    // All three counters back at zero show that removal left no words or postings behind, not just
    // a hidden entry.
    auto const stats = catalog.stats();
    EXPECT_EQ(stats.entries, 0u);
    EXPECT_EQ(stats.postings, 0u);
    EXPECT_EQ(stats.words, 0u);
}

// An entry keeps only the numbers of its words, packed: removing one whose
// words were numbered far apart (past one byte each) must find them all,
// and what it returns must be the entry as added.
TEST(SearchCatalog, RemovingAnEntryOfManyWordsDropsEveryPosting) {
    SearchCatalog catalog("Chat");
    std::string many;
    // 7919 shares no factor with 400, so i * 7919 % 400 takes every value 0..399 once. Each of the
    // 400 entries gets a distinct word, numbered in scrambled order, and `many` ends up holding
    // all 400.
    for (int i = 0; i < 400; ++i) {
        auto const word = "w" + std::to_string(i * 7919 % 400);
        ASSERT_TRUE(catalog.add(entry("chat.message:m_" + std::to_string(i), word), "").has_value());
        many += word + " ";
    }
    auto const before = catalog.stats();
    // Compared against this count, not a fixed one, because the one slip a four-letter query word
    // allows also reaches neighbours such as w398.
    auto const hits_before = catalog.query_page("w399").total;
    auto big = entry("chat.message:big", "Every word");
    big.subtitle = "Lena · #general";
    big.kind_label = "Note";
    big.recency = 1782000000;
    ASSERT_TRUE(catalog.add(big, many + "unique").has_value());
    // Defaulted equality with the SearchResult as built shows that every field, including
    // subtitle, kind label and recency, survives the packed storage.
    EXPECT_EQ(catalog.find("chat.message:big"), big);
    // Every query word must match, so only the big entry, the one entry holding "unique", can
    // count.
    EXPECT_EQ(catalog.query_page("w399 unique").total, 1u);

    EXPECT_TRUE(catalog.remove("chat.message:big"));
    auto const after = catalog.stats();
    EXPECT_EQ(after.entries, before.entries);
    EXPECT_EQ(after.postings, before.postings);
    EXPECT_EQ(after.words, before.words);
    EXPECT_EQ(catalog.query_page("unique").total, 0u);
    // The single-word entries, including the one titled w399, must still be found after the big
    // entry that shared their words is gone.
    EXPECT_EQ(catalog.query_page("w399").total, hits_before);
}

TEST(SearchCatalog, RanksExactThenPrefixThenTypoTitleAboveBody) {
    SearchCatalog catalog("Chat");
    ASSERT_TRUE(catalog.add(entry("chat.message:typo", "memo"), "the adress is wrong").has_value());
    ASSERT_TRUE(catalog.add(entry("chat.message:prefix", "memo"), "addresses of the office").has_value());
    ASSERT_TRUE(catalog.add(entry("chat.message:body", "memo"), "our address changed").has_value());
    ASSERT_TRUE(catalog.add(entry("chat.message:title", "Address book"), "address book").has_value());
    ASSERT_TRUE(catalog.add(entry("chat.message:none", "memo"), "nothing relevant").has_value());

    // The expected order traces the ranking. First comes an exact title match, then an exact body
    // match, then "addresses" with the query as its start, then "adress", one dropped letter from
    // the seven-letter query. "none" shares no word and is absent.
    EXPECT_EQ(keys_of(catalog.query_page("address")),
              (std::vector<std::string>{"chat.message:title", "chat.message:body", "chat.message:prefix",
                                        "chat.message:typo"}));
    // A misspelt query still finds the right word, one slip away.
    auto const misspelt = keys_of(catalog.query_page("adress"));
    ASSERT_FALSE(misspelt.empty());
    EXPECT_EQ(misspelt.front(), "chat.message:typo");  // the exact (misspelt) word first
    // "body" and "title" hold "address", one slip from the misspelt query, so they are still
    // found.
    EXPECT_NE(std::find(misspelt.begin(), misspelt.end(), "chat.message:body"), misspelt.end());
    EXPECT_NE(std::find(misspelt.begin(), misspelt.end(), "chat.message:title"), misspelt.end());
    EXPECT_EQ(std::find(misspelt.begin(), misspelt.end(), "chat.message:none"), misspelt.end());
}

// How many slips a query word may hold depends on its length; a swap of
// neighbours is one slip.
TEST(SearchCatalog, ForgivesOneSlipFromFourLettersAndTwoFromEight) {
    SearchCatalog catalog("Chat");
    ASSERT_TRUE(catalog.add(entry("chat.message:m_1", "memo"), "meeting about the deployment").has_value());
    struct Case {
        const char* query;
        bool found;
    };
    // The entry's words are meeting, about, the and deployment. "aobtu" needs two neighbour swaps
    // to become "about", one more than a five-letter word allows.
    for (auto const& c : std::vector<Case>{
             {"meetign", true},      // neighbours swapped
             {"meetng", true},       // a letter left out
             {"meeeting", true},     // a letter added
             {"meating", true},      // a letter replaced
             {"mteeign", false},     // two slips in a 7-letter word
             {"deplyoemnt", true},   // two swaps in a 10-letter word
             {"dpelyoemnt", false},  // three
             {"teh", false},         // 3 letters: exact or prefix only
             {"abuot", true},
             {"aobtu", false},
         }) {
        // Names the failing query, since every case shares one EXPECT.
        SCOPED_TRACE(c.query);
        EXPECT_EQ(keys_of(catalog.query_page(c.query)).size(), c.found ? 1u : 0u);
    }
}

TEST(SearchCatalog, EveryQueryWordMustMatchAndCaseAndAccentsAreFolded) {
    SearchCatalog catalog("Chat");
    ASSERT_TRUE(
        catalog.add(entry("chat.channel:c_1", "#café", "Conversations"), "Café Acme lunch").has_value());
    ASSERT_TRUE(
        catalog.add(entry("chat.channel:c_2", "#design", "Conversations"), "design Acme").has_value());

    // Both sides are case-folded and accent-stripped before matching, and the "#" of "#café" is
    // not a word character, so "CAFE" finds "café".
    EXPECT_EQ(keys_of(catalog.query_page("CAFE")), std::vector<std::string>{"chat.channel:c_1"});
    EXPECT_EQ(keys_of(catalog.query_page("acme café")), std::vector<std::string>{"chat.channel:c_1"});
    EXPECT_EQ(catalog.query_page("acme").total, 2u);
    EXPECT_TRUE(catalog.query_page("acme zebra").hits.empty());
    // An empty query and one of punctuation alone have no words, and so match nothing rather than
    // everything.
    EXPECT_TRUE(catalog.query_page("").hits.empty());
    EXPECT_TRUE(catalog.query_page(" ?! ").hits.empty());
}

TEST(SearchCatalog, TiesBreakByPriorityThenRecencyThenInsertion) {
    SearchCatalog catalog("Chat");
    auto a = entry("chat.person:a", "Ada");
    auto b = entry("chat.message:b", "Ada");
    b.recency = 10;
    auto c = entry("chat.message:c", "Ada");
    c.recency = 20;
    auto d = entry("chat.channel:d", "Ada");
    d.priority = 83;
    // All four match "ada" equally, in title and body, so only the tie-breakers order them. d's
    // priority 83 beats the default 50, undated a comes before the dated entries, and c (recency
    // 20) comes before b (10).
    for (auto const& e : {a, b, c, d}) ASSERT_TRUE(catalog.add(e, "ada").has_value());
    EXPECT_EQ(
        keys_of(catalog.query_page("ada")),
        (std::vector<std::string>{"chat.channel:d", "chat.person:a", "chat.message:c", "chat.message:b"}));
}

TEST(SearchCatalog, PagesCoverEveryHitOnceAndStaleCursorsRestart) {
    SearchCatalog catalog("Chat");
    for (int i = 0; i < 47; ++i) {
        auto e = entry("chat.message:m_" + std::to_string(i), "note " + std::to_string(i));
        // Five recency values over 47 equally matching entries leave ties that fall through to
        // insertion order, which paging must still order totally.
        e.recency = i % 5;  // many ties
        ASSERT_TRUE(catalog.add(e, i % 3 == 0 ? "weekly note" : "a note about notes").has_value());
    }

    std::set<std::string> seen;
    std::optional<SearchCursor> cursor;
    int pages = 0;
    do {
        auto page = catalog.query_page("note", cursor, 10);
        EXPECT_FALSE(page.restarted);
        EXPECT_EQ(page.total, 47u);
        for (auto const& key : keys_of(page)) EXPECT_TRUE(seen.insert(key).second) << "duplicate " << key;
        cursor = page.next;
        ++pages;
    } while (cursor);
    EXPECT_EQ(seen.size(), 47u);
    // 47 hits at 10 per page make four full pages and one of 7, and only the last has no next
    // cursor.
    EXPECT_EQ(pages, 5);

    // A catalog rebuilt from the same entries keeps cursors current; any
    // change makes them stale and the next query starts over.
    auto const first = catalog.query_page("note", std::nullopt, 10);
    ASSERT_TRUE(first.next);
    // The same additions in the same order give the same revision fingerprint, so a cursor made on
    // the first catalog is current here.
    SearchCatalog rebuilt("Chat");
    for (int i = 0; i < 47; ++i) {
        auto e = entry("chat.message:m_" + std::to_string(i), "note " + std::to_string(i));
        e.recency = i % 5;
        ASSERT_TRUE(rebuilt.add(e, i % 3 == 0 ? "weekly note" : "a note about notes").has_value());
    }
    EXPECT_TRUE(rebuilt.cursor_is_current(*first.next));
    EXPECT_EQ(rebuilt.query_page("note", first.next, 10), catalog.query_page("note", first.next, 10));

    auto newest = entry("chat.message:new", "note");
    newest.recency = 100;
    // Any addition changes the revision, which makes first.next stale.
    ASSERT_TRUE(catalog.add(newest, "note").has_value());
    EXPECT_FALSE(catalog.cursor_is_current(*first.next));
    auto const again = catalog.query_page("note", first.next, 10);
    EXPECT_TRUE(again.restarted);
    // The restart answers the first page, which the newest dated entry now heads because equal
    // matches put newer before older.
    EXPECT_EQ(again.hits.front().result.key, "chat.message:new");
    // A cursor of another query does not carry over either.
    auto const other = catalog.query_page("weekly", catalog.query_page("note", std::nullopt, 10).next, 10);
    EXPECT_TRUE(other.restarted);
}
