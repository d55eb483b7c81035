/*
 * Table-driven checks of LineReader with a limit of 8. Each case feeds its pieces in order to a
 * fresh reader and compares the full list of lines produced, covering splits across pieces, CRLF,
 * empty lines, the limit boundary and recovery after an oversized line.
 */
#include "apps/chat/src/control/line_reader.h"

#include <gtest/gtest.h>

namespace chat::control {
namespace {

// One reader serves all pieces of a case, so state carries across feed calls as it would across
// socket reads.
std::vector<Line> feed_all(std::size_t limit, std::initializer_list<std::string_view> pieces) {
    LineReader reader(limit);
    std::vector<Line> out;
    for (auto piece : pieces) reader.feed(piece, out);
    return out;
}

TEST(LineReader, CutsLinesAcrossPiecesAndLineEnds) {
    struct Case {
        const char* name;
        std::initializer_list<std::string_view> pieces;
        std::vector<Line> expected;
    };
    const Case cases[] = {
        {"one line in two pieces", {"ab", "c\n"}, {{"abc", false}}},
        {"two lines in one piece", {"a\nb\n"}, {{"a", false}, {"b", false}}},
        {"crlf ends a line", {"a\r\n"}, {{"a", false}}},
        {"empty lines are skipped", {"\n\r\n\na\n"}, {{"a", false}}},
        {"an unfinished line waits", {"abc"}, {}},
        {"exactly the limit passes", {"12345678\n"}, {{"12345678", false}}},
        {"the limit with crlf passes", {"12345678\r\n"}, {{"12345678", false}}},
        {"one past the limit is refused", {"123456789\n"}, {{"", true}}},
        {"after an oversized line the next one reads",
         {"1234567890", "12345\nok\n"},
         {{"", true}, {"ok", false}}},
        {"an oversized line is reported once", {"1234567890", "1234567890", "\n"}, {{"", true}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit of 8 makes "12345678" exactly the limit and "123456789" one past it.
        EXPECT_EQ(feed_all(8, c.pieces), c.expected);
    }
}

}  // namespace
}  // namespace chat::control
