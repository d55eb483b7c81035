/*
 * Pins trim_text to Unicode white space at the two ends only, and first_characters to code-point
 * counts, down to empty and oversized inputs.
 */
#include "apps/chat/src/records/text.h"

#include <gtest/gtest.h>

namespace chat {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string_view text;
        std::string_view trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\n ", ""},
        {"  hello  ", "hello"},
        {"a  b", "a  b"},
        {"\u00a0\u3000wide\u2003", "wide"},  // no-break, ideographic and em spaces
        {"\xff  ", "\xff"},                  // invalid UTF-8 is kept, not trimmed into
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trim_text(c.text), c.trimmed);
    }
}

TEST(Text, FirstCharactersCountsCodePointsNotBytes) {
    EXPECT_EQ(first_characters("héllo", 2), "hé");
    // Each emoji is four UTF-8 bytes, so one character here is four bytes.
    EXPECT_EQ(first_characters("😀😀😀", 1), "😀");
    EXPECT_EQ(first_characters("abc", 3), "abc");
    EXPECT_EQ(first_characters("abc", 10), "abc");
    // A count of 0 cuts before the very first lead byte.
    EXPECT_EQ(first_characters("abc", 0), "");
}

}  // namespace
}  // namespace chat
