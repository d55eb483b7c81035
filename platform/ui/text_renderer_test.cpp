#include <gtest/gtest.h>

#include "platform/ui/canvas.h"
#include "platform/ui/rich_text.h"
#include "platform/ui/text_renderer.h"

namespace kivo_ui {
namespace {

TEST(TextRenderer, MeasuresFromTheCacheTheSecondTime) {
    TextRenderer text;
    TextSize first = text.measure("Shipping the composer today", 15);
    auto after_first = text.cache_stats();
    TextSize second = text.measure("Shipping the composer today", 15);
    auto after_second = text.cache_stats();
    EXPECT_EQ(first, second);
    EXPECT_EQ(after_second.misses, after_first.misses);
    EXPECT_EQ(after_second.hits, after_first.hits + 1);
    // Any input that changes the shape is a different entry.
    text.measure("Shipping the composer today", 16);
    text.measure_weighted("Shipping the composer today", 15, 3);
    text.measure("Shipping the composer today", 15, 80.0);
    EXPECT_EQ(text.cache_stats().misses, after_first.misses + 3);
}

TEST(TextRenderer, SizeWeightWrapAndScaleChangeTheMeasure) {
    TextRenderer text;
    const std::string s = "the quick brown fox jumps over the lazy dog";
    TextSize base = text.measure(s, 14);
    EXPECT_GT(base.width, 200);
    EXPECT_GT(base.height, 10);
    EXPECT_GT(text.measure(s, 20).width, base.width);
    EXPECT_GT(text.measure_weighted(s, 14, 3).width, base.width);
    TextSize wrapped = text.measure(s, 14, 100.0);
    EXPECT_LE(wrapped.width, 100.5);
    EXPECT_GT(wrapped.height, 2.5 * base.height);
    text.set_scale(2);
    EXPECT_NEAR(text.measure(s, 14).width, 2 * base.width, base.width * 0.05);
}

TEST(TextRenderer, CacheEvictsLeastRecentlyUsed) {
    TextRenderer text("Inter", 2);
    text.measure("a", 12);
    text.measure("b", 12);
    text.measure("a", 12);  // "b" is now the oldest
    text.measure("c", 12);  // evicts "b"
    auto before = text.cache_stats();
    EXPECT_EQ(before.entries, 2u);
    text.measure("a", 12);
    EXPECT_EQ(text.cache_stats().hits, before.hits + 1);
    text.measure("b", 12);
    EXPECT_EQ(text.cache_stats().misses, before.misses + 1);
}

TEST(TextRenderer, InvalidUtf8IsShapedNotRejected) {
    TextRenderer text;
    TextSize s = text.measure(std::string("ok \xff\xfe bytes"), 14);
    EXPECT_GT(s.width, 0);
    EXPECT_EQ(valid_utf8("a\xc3"), "a\xef\xbf\xbd");
}

bool has_colour(const Canvas& c) {
    for (int y = 0; y < c.height(); ++y)
        for (int x = 0; x < c.width(); ++x) {
            uint32_t p = c.pixel(x, y);
            int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
            if (std::abs(r - g) > 40 || std::abs(g - b) > 40) return true;
        }
    return false;
}

TEST(TextRenderer, EmojiDrawInColourAndTextInTheAskedColour) {
    TextRenderer text;
    Canvas emoji(80, 40);
    emoji.clear(Color::hex(0xffffff));
    text.draw_text(emoji, "👍🎉", {4, 4}, 20, Color::hex(0x000000));
    EXPECT_TRUE(has_colour(emoji));

    Canvas plain(80, 40);
    plain.clear(Color::hex(0xffffff));
    text.draw_text(plain, "Hello", {4, 4}, 20, Color::hex(0x000000));
    EXPECT_FALSE(has_colour(plain));
    bool inked = false;
    for (int x = 0; x < 80 && !inked; ++x)
        for (int y = 0; y < 40 && !inked; ++y) inked = (plain.pixel(x, y) & 0xff) < 64;
    EXPECT_TRUE(inked);
}

TEST(RichTextLayout, ShapesSpansAndClipsBadRanges) {
    TextRenderer text;
    RichColors colors{Color::hex(0x3545bd), Color::hex(0x3545bd, 0.2f), Color::hex(0x0000ff), Color::hex(0xeeeeee),
                      Color::hex(0x777777)};
    const std::string s = "hi @Ana, see café ☕ notes";
    std::vector<RichSpan> spans = {
        {3, 4, RichStyle::Mention},
        {16, 1, RichStyle::Bold},     // ends inside "é": moved to the boundary
        {1000, 5, RichStyle::Link},   // outside the text: ignored
        {20, size_t(-1), RichStyle::Code},  // runs past the end: clipped
    };
    RichTextLayout layout = RichTextLayout::shape(text, s, spans, 15, 120.0, colors);
    EXPECT_GT(layout.height(), text.line_height(15) * 1.5);  // wraps within 120
    EXPECT_LE(layout.width(), 120.5);
    Canvas canvas(200, 100);
    canvas.clear(Color::hex(0xffffff));
    text.draw_rich(canvas, layout, {0, 0}, Color::hex(0x000000));
    EXPECT_TRUE(has_colour(canvas));  // the mention's accent colour
}

TEST(FormatBytes, ReadsLikeAFileManager) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 B"},           {1023, "1023 B"},        {1024, "1.0 KB"},       {1536, "1.5 KB"},
        {1048524, "1023.9 KB"}, {1048570, "1.0 MB"},  {33554432, "32.0 MB"},   {1073741824, "1.0 GB"}, {uint64_t(-1), "16.0 EB"},
    };
    for (auto [n, text] : cases) EXPECT_EQ(format::bytes(n), text) << n;
}

}  // namespace
}  // namespace kivo_ui
