/*
 * Checks the shared text preparation from the outside: folding of case, accents and compatibility
 * forms, repair of broken UTF-8, splitting into sorted distinct words, and padded trigrams that
 * survive a typo.
 */
#include "platform/search/search_text.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kivo_search;

TEST(NormalizeSearchText, FoldsCaseAccentsAndCompatibilityForms) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    Case const cases[] = {
        {"Hello World", "hello world"},
        {"Café Crème", "cafe creme"},
        {"STRASSE Straße", "strasse strasse"},
        {"ﬁle", "file"},       // ligature
        {"Ｆｕｌｌ", "full"},  // full-width letters
        {"ÅNGSTRÖM", "angstrom"},
        {"#general · 🔊 Huddle", "#general · 🔊 huddle"},  // punctuation and emoji stay
        {"", ""},
    };
    for (auto const& c : cases) EXPECT_EQ(normalize_search_text(c.input), c.expected) << c.input;
}

// After "ab" come two bytes that never occur in UTF-8, then a lead byte with no continuation; the
// test checks only that the valid letters around them survive, not what replaces the bad bytes.
TEST(NormalizeSearchText, RepairsInvalidUtf8InsteadOfFailing) {
    std::string const broken =
        "ab\xff\xfe"
        "C\xc3";
    auto const out = normalize_search_text(broken);
    EXPECT_TRUE(out.starts_with("ab"));
    EXPECT_NE(out.find('c'), std::string::npos);
    // The repaired bytes must end the word; otherwise the first token would run on past "ab".
    EXPECT_EQ(index_tokens(out).front(), "ab");
}

TEST(IndexTokens, DistinctSortedWordsOfLettersAndDigits) {
    auto const tokens = index_tokens("release v2.1 — release notes, u_me 東京");
    // The dot splits "v2.1" and the underscore splits "u_me"; the repeated "release" appears once;
    // the sort is by bytes, so the CJK word, whose UTF-8 bytes start above 0x7F, comes last.
    std::vector<std::string_view> const expected = {"1", "me", "notes", "release", "u", "v2", "東京"};
    EXPECT_EQ(tokens, expected);
    EXPECT_TRUE(index_tokens("  ... !! ").empty());
}

TEST(IndexGrams, PadsEachWordAndSharesMostGramsWithATypo) {
    auto const one = word_grams("a");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(word_grams("ab").size(), 2u);
    EXPECT_EQ(word_grams("address").size(), 7u);

    auto const right = index_grams("address");
    auto const typo = index_grams("adress");
    std::vector<SearchGram> shared;
    std::set_intersection(right.begin(), right.end(), typo.begin(), typo.end(), std::back_inserter(shared));
    EXPECT_EQ(shared.size(), 5u);  // " ad", "dre", "res", "ess", "ss "

    // Grams never span two words.
    auto const two = index_grams("ab cd");
    auto const joined = index_grams("abcd");
    EXPECT_EQ(two.size(), 4u);
    EXPECT_NE(two, joined);
}
