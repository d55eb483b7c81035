/*
 * Tests for mention painting. They check that mention_spans orders mentions by their start and
 * leaves broken ones as plain text. They also check, in both the dark and the light theme, that
 * mention_paint gives each person a readable colour of their own and puts a chip behind the
 * reader's mentions only.
 */
#include "apps/chat/src/app/mention_paint.h"

#include <gtest/gtest.h>

#include "apps/chat/src/app/text_fit.h"
#include "platform/ui/widgets.h"

namespace chat::app {
namespace {

// A message mentioning someone else and the reader: each mention in its
// person's colour, the chip behind the reader's mention alone.
TEST(MentionPaint, EachMentionTakesItsPersonsColourAndOnlyTheReadersGetsTheChip) {
    MessageInfo m;
    m.text = "@Ana and @You, look";
    // The mentions are given out of order: "@You" at byte 9 with length 4 comes before "@Ana" at
    // byte 0, so the result only passes if the spans are sorted by start.
    m.mentions = {Mention{"u_me", 9, 4}, Mention{"u_ana", 0, 4}};
    std::vector<MentionSpan> spans = mention_spans(m);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].user, "u_ana") << "in order of their start";
    EXPECT_EQ(spans[1].user, "u_me");

    for (kivo_ui::Theme theme : {kivo_ui::Theme::dark(), kivo_ui::Theme::light()}) {
        MentionPaint other = mention_paint(theme, "u_ana", false);
        MentionPaint reader = mention_paint(theme, "u_me", true);
        kivo_ui::Color ana = kivo_ui::presence::user_color(theme, "u_ana");
        EXPECT_EQ(other.text, contrast_fix(ana, theme.colors.window, 4.5));
        EXPECT_EQ(other.fill.a, 0.0f) << "no chip behind another person's mention";
        EXPECT_GT(reader.fill.a, 0.0f);
        // The chip must stand out from the window by at least 3:1, and the reader's text must
        // reach 4.5:1 on the chip; the 1e-6 allows for floating-point rounding.
        EXPECT_GE(kivo_ui::color::contrast_ratio(reader.fill, theme.colors.window), 3.0 - 1e-6);
        EXPECT_GE(kivo_ui::color::contrast_ratio(reader.text, reader.fill), 4.5 - 1e-6);
        EXPECT_NE(mention_paint(theme, "u_ana", false).text, mention_paint(theme, "u_bo", false).text)
            << "different people, different colours";
    }
}

TEST(MentionPaint, MentionsThatOverlapOrBreakCharactersStayPlain) {
    MessageInfo m;
    m.text = "é @Ana";
    // "é" takes two bytes, so the text is 7 bytes long with "@Ana" at bytes 3 to 7. u_a starts at
    // byte 1, inside "é", so it is dropped; u_b is kept; u_c (bytes 4 to 13) both overlaps u_b and
    // runs past the text.
    m.mentions = {Mention{"u_a", 1, 2}, Mention{"u_b", 3, 4}, Mention{"u_c", 4, 9}};
    std::vector<MentionSpan> spans = mention_spans(m);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].user, "u_b");
}

}  // namespace
}  // namespace chat::app
