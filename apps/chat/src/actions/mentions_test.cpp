#include "apps/chat/src/actions/mentions.h"

#include <gtest/gtest.h>

using chat::Mention;
using chat::PersonInfo;

namespace {

PersonInfo person(std::string id, std::string name, bool agent = false) {
    PersonInfo p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.agent = agent;
    return p;
}

}  // namespace

TEST(ParseMentions, MatchesKnownNamesAtWordStarts) {
    // "Lena" comes first but "Lena Hart" is longer and must win.
    std::vector<PersonInfo> const people = {person("u_lena", "Lena"), person("u_hart", "Lena Hart"),
                                            person("u_emile", "Émile"), person("u_bot", "Builder", true),
                                            person("u_blank", "")};
    struct Case {
        std::string text;
        std::vector<Mention> expected;
    };
    Case const cases[] = {
        {"@Lena Hart hi", {{"u_hart", 0, 10, false}}},
        {"hi @Lena", {{"u_lena", 3, 5, false}}},
        {"@lena hart, look", {{"u_hart", 0, 10, false}}},  // letter case is ignored
        {"@Lena, ok", {{"u_lena", 0, 5, false}}},
        {"hi@Lena", {}},  // not at a word start
        {"(@Lena)", {}},  // punctuation is not white space
        {"@@Lena", {}},
        {"@Lenas", {}},  // the name continues
        {"@Lena2", {}},
        {"@Lenaé", {}},                               // a non-ASCII letter continues it too
        {"a\u00a0@Lena", {{"u_lena", 3, 5, false}}},  // no-break space is white space
        {"@émile!", {{"u_emile", 0, 7, false}}},
        {"@Lena @Builder", {{"u_lena", 0, 5, false}, {"u_bot", 6, 8, true}}},
        {"@ hi @", {}},  // an empty name never matches
        {"", {}},
        // Lower-casing "İ" changes the byte length: names must then match exactly.
        {"İ @lena", {}},
        {"İ @Lena", {{"u_lena", 3, 5, false}}},
        {"\xff @Lena", {{"u_lena", 2, 5, false}}},  // invalid UTF-8 elsewhere does not hide mentions
    };
    for (auto const& c : cases) EXPECT_EQ(chat::parse_mentions(c.text, people), c.expected) << c.text;
}
