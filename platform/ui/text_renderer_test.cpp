/*
 * Tests the renderer through its public calls, using cache_stats counters to tell hits from misses
 * and mask blends from direct draws. Pixel tests compare canvases exactly, so a mask draw must
 * match a direct draw from a separate renderer pixel for pixel. The tests cover eviction, UTF-8
 * repair, colour glyphs, subpixel phases, clip handling, the mask budget, glyph coverage of the
 * symbols the views draw, rich-text spans and byte formatting.
 */
#include "platform/ui/text_renderer.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/ui/canvas.h"
#include "platform/ui/rich_text.h"

namespace kivo_ui {
namespace {

TEST(TextRenderer, MeasuresFromTheCacheTheSecondTime) {
    TextRenderer text;
    TextSize first = text.measure("Shipping the composer today", 15);
    auto after_first = text.cache_stats();
    TextSize second = text.measure("Shipping the composer today", 15);
    auto after_second = text.cache_stats();
    EXPECT_EQ(first, second);
    // The second identical measure must reuse the cached layout, adding one hit and no miss.
    EXPECT_EQ(after_second.misses, after_first.misses);
    EXPECT_EQ(after_second.hits, after_first.hits + 1);
    // Any input that changes the shape is a different entry.
    text.measure("Shipping the composer today", 16);
    text.measure_weighted("Shipping the composer today", 15, 3);
    text.measure("Shipping the composer today", 15, 80.0);
    // A size of 16, weight 3 and a wrap of 80 each give a new key, so three misses.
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
    // The half-pixel slack allows for fractional Pango widths at the wrap limit.
    EXPECT_LE(wrapped.width, 100.5);
    // More than 2.5 single-line heights means the 43-character string broke onto at least three
    // lines.
    EXPECT_GT(wrapped.height, 2.5 * base.height);
    text.set_scale(2);
    // At scale 2 the key and the font size both double; 5% of the base width allows for hinting.
    EXPECT_NEAR(text.measure(s, 14).width, 2 * base.width, base.width * 0.05);
}

TEST(TextRenderer, CacheEvictsLeastRecentlyUsed) {
    // A capacity of 2 makes the third distinct text force an eviction.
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
    // A trailing lone lead byte becomes U+FFFD, whose UTF-8 bytes are EF BF BD.
    EXPECT_EQ(valid_utf8("a\xc3"), "a\xef\xbf\xbd");
}

bool has_colour(const Canvas& c) {
    for (int y = 0; y < c.height(); ++y)
        for (int x = 0; x < c.width(); ++x) {
            uint32_t p = c.pixel(x, y);
            // Pixels are read as 0xAARRGGBB; a gap of more than 40 between channels counts as
            // colour, which grey, black and white text never reaches.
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

int differing_pixels(const Canvas& a, const Canvas& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// Redrawn text comes from a pre-rendered mask; it must land on the very
// pixels a first, direct draw gives, whatever the text, phase or colour.
TEST(TextRenderer, RedrawsFromTheMaskWithTheDirectDrawsPixels) {
    struct Case {
        const char* name;
        std::string text;
        Point at;
        Color color;
        std::optional<double> wrap;
    };
    const Case cases[] = {
        {"whole pixels", "Deploy review: looks good to me", {6, 5}, Color::hex(0xeceef2), {}},
        {"half and quarter pixels", "Deploy review: looks good to me", {6.5, 5.25}, Color::hex(0xeceef2), {}},
        {"odd phase", "kerning AV Ty fi ffl", {3.3, 7.7}, Color::hex(0x1f2328), {}},
        {"translucent colour", "muted caption text", {4, 4}, Color::hex(0x3545bd, 0.55f), {}},
        {"emoji keep their colours", "ship it 👍🎉 today ❤️", {5.5, 3}, Color::hex(0x202020), {}},
        {"only emoji", "👍🎉", {8, 2}, Color::hex(0x202020), {}},
        {"wrapped lines",
         "a longer message that wraps over several lines in the list",
         {2, 2},
         Color::hex(0xffffff),
         140.0},
        {"right to left", "שלום עולם hello", {10, 6}, Color::hex(0x000000), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextRenderer redrawn, direct;
        Canvas scratch(240, 90), masked(240, 90), reference(240, 90);
        // The first draw goes to a scratch canvas and only records the phase, so the next draw at
        // that phase is the first mask blend.
        redrawn.draw_text(scratch, c.text, c.at, 15, c.color, c.wrap);  // first draw: direct
        masked.clear(Color::hex(0x808a94));
        redrawn.draw_text(masked, c.text, c.at, 15, c.color, c.wrap);
        reference.clear(Color::hex(0x808a94));
        // A separate renderer draws only once, so its pixels come from the direct path.
        direct.draw_text(reference, c.text, c.at, 15, c.color, c.wrap);

        EXPECT_EQ(redrawn.cache_stats().mask_draws, 1u);
        EXPECT_EQ(direct.cache_stats().mask_draws, 0u);
        EXPECT_EQ(differing_pixels(masked, reference), 0);
    }
}

TEST(TextRenderer, OneMaskServesEveryColourAndEachPhaseGetsItsOwn) {
    TextRenderer text;
    Canvas canvas(200, 40);
    const std::string s = "Release notes are up";
    // The first pass draws directly; the second renders and blends the mask.
    for (int i = 0; i < 2; ++i) text.draw_text(canvas, s, {4, 4}, 15, Color::hex(0xffffff));
    size_t one_mask = text.cache_stats().mask_bytes;
    EXPECT_GT(one_mask, 0u);
    // The red draw reuses the same coverage mask, so mask bytes stay the same.
    text.draw_text(canvas, s, {4, 4}, 15, Color::hex(0xd03030));
    EXPECT_EQ(text.cache_stats().mask_draws, 2u);
    EXPECT_EQ(text.cache_stats().mask_bytes, one_mask);
    // Another phase draws directly once, then gets a mask of its own.
    text.draw_text(canvas, s, {4.5, 4}, 15, Color::hex(0xffffff));
    EXPECT_EQ(text.cache_stats().mask_draws, 2u);
    // A different whole-pixel position with the same (0.5, 0) phase counts as the second draw at
    // that phase and gets a mask.
    text.draw_text(canvas, s, {9.5, 20}, 15, Color::hex(0xffffff));
    EXPECT_EQ(text.cache_stats().mask_draws, 3u);
    EXPECT_GT(text.cache_stats().mask_bytes, one_mask);
}

TEST(TextRenderer, ClipsDecideWhatIsDrawnAndHow) {
    const std::string s = "clipped message text";
    // Each case draws twice, so a blendable clip yields exactly one mask draw.
    auto draw_twice = [&](TextRenderer& text, Canvas& canvas, auto&& clip) {
        for (int i = 0; i < 2; ++i) {
            canvas.clear(Color::hex(0x000000));
            clip(canvas);
            text.draw_text(canvas, s, {10.5, 8}, 16, Color::hex(0xffffff));
            canvas.pop_clip();
        }
    };
    struct Case {
        const char* name;
        std::function<void(Canvas&)> clip;
        uint64_t mask_draws;
    };
    const Case cases[] = {
        {"pixel-aligned band through the text",
         [](Canvas& c) {
             c.push_clip({30, 12, 50, 8});
         },
         1},
        {"fractional clip",
         [](Canvas& c) {
             c.push_clip({30.5, 12.25, 50, 8});
         },
         0},
        {"rounded clip",
         [](Canvas& c) {
             c.push_clip_rounded({20, 5, 90, 20}, 6);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextRenderer text, reference_text;
        Canvas canvas(200, 40), reference(200, 40);
        draw_twice(text, canvas, c.clip);
        reference.clear(Color::hex(0x000000));
        c.clip(reference);
        reference_text.draw_text(reference, s, {10.5, 8}, 16, Color::hex(0xffffff));
        reference.pop_clip();
        EXPECT_EQ(text.cache_stats().mask_draws, c.mask_draws);
        EXPECT_EQ(differing_pixels(canvas, reference), 0);
    }

    // Text wholly outside the clip or the canvas is neither drawn nor
    // pre-rendered, and leaves the pixels alone.
    TextRenderer text;
    Canvas canvas(200, 40), blank(200, 40);
    // The positions fall below, left of and above the 200x40 canvas, so each ink box misses the
    // clip.
    for (Point at : {Point{10, 200}, Point{-400, 10}, Point{10, -30}})
        text.draw_text(canvas, s, at, 16, Color::hex(0xffffff));
    canvas.push_clip({0, 0, 200, 10});
    // At y 20 the ink starts at least 18 px down after the 2 px margin, so it lies wholly past the
    // 10 px band.
    text.draw_text(canvas, s, {10, 20}, 16, Color::hex(0xffffff));
    canvas.pop_clip();
    EXPECT_EQ(text.cache_stats().mask_draws + text.cache_stats().direct_draws, 0u);
    EXPECT_EQ(text.cache_stats().mask_bytes, 0u);
    EXPECT_EQ(differing_pixels(canvas, blank), 0);
}

TEST(TextRenderer, MasksStayWithinTheirBudget) {
    const size_t budget = 64 * 1024;
    TextRenderer text("Inter", 8192, budget);
    Canvas canvas(400, 40);
    for (int i = 0; i < 200; ++i) {
        std::string s = "budgeted line number " + std::to_string(i) + " with some words";
        // Each line is new and drawn twice, so each second draw renders a mask, and eviction must
        // keep the total within the budget after every line.
        for (int k = 0; k < 2; ++k) text.draw_text(canvas, s, {2, 2}, 15, Color::hex(0xffffff));
        ASSERT_LE(text.cache_stats().mask_bytes, budget);
    }
    // All 200 second draws blend a mask, so every line's mask fitted under the area limit.
    EXPECT_EQ(text.cache_stats().mask_draws, 200u);
    text.clear_cache();
    EXPECT_EQ(text.cache_stats().mask_bytes, 0u);
}

// Every symbol the views draw has a font (no missing-glyph boxes), which
// depends on the font packages scripts/install-deps installs.
TEST(TextRenderer, SymbolsTheViewsUseHaveGlyphs) {
    TextRenderer text;
    const char* samples[] = {
        "＋ Category",  // fullwidth plus
        "✕ ✉ ☺ ➤ ▾ ▸ ☰ ⤢ ▶ ● ← → ↓ − … · × —",
        "⚠ ⚡ ✅ ❌ ⭐ ☀ ☕ ✨ ✌ ❤ 🖥 🖼 🗑",
        // clang-format off
        "👍 🎉 🔊 🎤 🔇 🎧 🔕 👥 📹 🔒 🎬 📄 👨‍👩‍👧 🇫🇷 1️⃣ 🫶 🧩 🥳",
        // clang-format on
        "tiếng Việt ßé ﬁ",
    };
    for (const char* s : samples)
        EXPECT_EQ(pango_layout_get_unknown_glyphs_count(text.layout(s, 15, 0, {}).get()), 0) << s;
}

TEST(RichTextLayout, ShapesSpansAndClipsBadRanges) {
    TextRenderer text;
    RichColors colors{Color::hex(0x3545bd), Color::hex(0x3545bd, 0.2f), Color::hex(0x0000ff),
                      Color::hex(0xeeeeee), Color::hex(0x777777)};
    const std::string s = "hi @Ana, see café ☕ notes";
    std::vector<RichSpan> spans = {
        {3, 4, RichStyle::Mention},
        {16, 1, RichStyle::Bold},           // ends inside "é": moved to the boundary
        {1000, 5, RichStyle::Link},         // outside the text: ignored
        {20, size_t(-1), RichStyle::Code},  // runs past the end: clipped
    };
    RichTextLayout layout = RichTextLayout::shape(text, s, spans, 15, 120.0, colors);
    // Wrapping at 120 pixels forces more than one and a half lines.
    EXPECT_GT(layout.height(), text.line_height(15) * 1.5);  // wraps within 120
    EXPECT_LE(layout.width(), 120.5);
    Canvas canvas(200, 100);
    canvas.clear(Color::hex(0xffffff));
    text.draw_rich(canvas, layout, {0, 0}, Color::hex(0x000000));
    EXPECT_TRUE(has_colour(canvas));  // the mention's accent colour
}

TEST(FormatBytes, ReadsLikeAFileManager) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048524, "1023.9 KB"},
        {1048570, "1.0 MB"},
        {33554432, "32.0 MB"},
        {1073741824, "1.0 GB"},
        {uint64_t(-1), "16.0 EB"},
    };
    for (auto [n, text] : cases) EXPECT_EQ(format::bytes(n), text) << n;
}

}  // namespace
}  // namespace kivo_ui
