/*
 * Checks find_links on texts whose expected links are written out as strings, then pins the spans
 * to raw byte offsets.
 */
#include "apps/chat/src/records/links.h"

#include <gtest/gtest.h>

#include <string>

namespace chat {
namespace {

// Turns each span back into its substring so the cases can list readable links.
std::vector<std::string> links_in(std::string_view text) {
    std::vector<std::string> out;
    for (LinkSpan span : find_links(text)) out.emplace_back(text.substr(span.begin, span.end - span.begin));
    return out;
}

TEST(Links, FindsWebAndMailLinksWithoutTheSentenceAroundThem) {
    struct Case {
        const char* text;
        std::vector<std::string> links;
    };
    const Case cases[] = {
        {"see https://example.org/a?b=c#d.", {"https://example.org/a?b=c#d"}},
        {"HTTP://EXAMPLE.ORG, then http://x.y/z!", {"HTTP://EXAMPLE.ORG", "http://x.y/z"}},
        {"(docs at https://example.org/wiki/Foo_(bar))", {"https://example.org/wiki/Foo_(bar)"}},
        {"[https://example.org/list]", {"https://example.org/list"}},
        {"mail mailto:ada@example.org?subject=hi;", {"mailto:ada@example.org?subject=hi"}},
        {"<https://example.org/q=\"x\">", {"https://example.org/q="}},
        {"https://例え.jp/パス and more", {"https://例え.jp/パス"}},
        {"line\nhttps://a.b\ttab", {"https://a.b"}},
        // Not links: a bare scheme, a scheme inside a word, other schemes.
        {"https:// alone", {}},
        {"xhttps://example.org", {}},
        {"file:///etc/passwd javascript:alert(1) ftp://x.y", {}},
        {"", {}},
    };
    // The text streamed into each expectation names the failing case.
    for (const Case& c : cases) EXPECT_EQ(links_in(c.text), c.links) << c.text;
}

TEST(Links, SpansAreByteOffsetsIntoTheUnchangedText) {
    std::string text = "é https://a.b/c.";
    auto spans = find_links(text);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0], (LinkSpan{3, 16}));
}

}  // namespace
}  // namespace chat
