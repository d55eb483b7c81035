/*
 * Checks the colour maths and the theme's promises with GoogleTest. It compares contrast_ratio
 * against reference WCAG figures and checks alpha compositing. It checks AA contrast for every
 * text role on every surface in both schemes, and that lift rises steadily away from the window.
 * It also checks that metrics follow the interface scale, and that surface::card and separator
 * paint only where asked.
 */
#include "platform/ui/theme.h"

#include <gtest/gtest.h>

#include "platform/ui/canvas.h"
#include "platform/ui/surface.h"

namespace kivo_ui {
namespace {

TEST(ContrastRatio, MatchesKnownWcagValues) {
    struct Case {
        uint32_t fg, bg;
        double expected;
    };
    const Case cases[] = {
        {0x000000, 0xffffff, 21.0},  // the maximum
        {0xffffff, 0x000000, 21.0},  // symmetric
        {0x777777, 0x777777, 1.0},   // the minimum
        {0x777777, 0xffffff, 4.48},  // the classic "just fails AA" grey
        {0x767676, 0xffffff, 4.54},  // the lightest grey that passes AA on white
        {0x595959, 0xffffff, 7.0},   // AAA
        {0xff0000, 0xffffff, 4.0},  {0x0000ff, 0xffffff, 8.59},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.fg << " on " << c.bg);
        // The tolerance is 0.01 because the expected ratios are rounded to two decimals.
        EXPECT_NEAR(color::contrast_ratio(Color::hex(c.fg), Color::hex(c.bg)), c.expected, 0.01);
    }
}

TEST(ContrastRatio, CompositesTranslucentForeground) {
    // Black at half alpha over white is mid grey (#808080, ratio 3.98).
    EXPECT_NEAR(color::contrast_ratio(Color::hex(0x000000, 0.5f), Color::hex(0xffffff)), 3.98, 0.01);
    // A fully transparent foreground composites to the background itself, so the ratio is exactly
    // 1.
    EXPECT_NEAR(color::contrast_ratio(Color::hex(0x000000, 0.0f), Color::hex(0xffffff)), 1.0, 1e-9);
}

TEST(Theme, TextRolesPassAaOnEverySurfaceInBothSchemes) {
    for (Scheme scheme : {Scheme::Dark, Scheme::Light}) {
        Theme t = Theme::of(scheme);
        const Colors& c = t.colors;
        struct Named {
            const char* name;
            Color color;
        };
        // lift(0.35) and lift(0.72) are the chip and button tints views use, so they count as text
        // surfaces here.
        const Named surfaces[] = {
            {"window", c.window},     {"sidebar", c.sidebar},      {"rail", c.rail},
            {"input", c.input_fill},  {"lift 0.35", c.lift(0.35)}, {"lift 0.72", c.lift(0.72)},
            {"locked", c.locked_fill}};
        const Named texts[] = {{"text", c.text},     {"muted", c.text_muted}, {"accent text", c.accent_text},
                               {"danger", c.danger}, {"success", c.success},  {"warning", c.warning}};
        for (const Named& s : surfaces)
            for (const Named& x : texts) {
                SCOPED_TRACE(testing::Message()
                             << (scheme == Scheme::Dark ? "dark " : "light ") << x.name << " on " << s.name);
                EXPECT_GE(color::contrast_ratio(x.color, s.color), 4.5);
            }
        // Fill roles are checked only against their paired foreground, not against the surfaces
        // above.
        EXPECT_GE(color::contrast_ratio(c.on_accent, c.accent), 4.5);
        EXPECT_GE(color::contrast_ratio(c.on_accent, c.selection), 4.5);
        EXPECT_GE(color::contrast_ratio(c.on_danger, c.danger), 4.5);
        // White glyphs on palette tiles and avatars are large text: 3:1.
        for (const Color& p : c.palette) EXPECT_GE(color::contrast_ratio(Color::hex(0xffffff), p), 3.0);
    }
}

TEST(Theme, LiftRisesAwayFromTheWindowAndHairlinesShow) {
    for (Scheme scheme : {Scheme::Dark, Scheme::Light}) {
        const Colors& c = Theme::of(scheme).colors;
        EXPECT_EQ(c.lift(0), c.window);
        // Starts at 1.0, the ratio of lift(0) to the window, so each amount must strictly raise
        // contrast over the one before.
        double previous = 1.0;
        for (double amount : {0.35, 0.55, 0.72, 1.0}) {
            double ratio = color::contrast_ratio(c.lift(amount), c.window);
            EXPECT_GT(ratio, previous) << amount;
            previous = ratio;
        }
        for (Color surface : {c.window, c.sidebar, c.lift(0.72)})
            EXPECT_GT(color::contrast_ratio(c.hairline_on(surface), surface), 1.15);
    }
}

TEST(Theme, MetricsFollowTheInterfaceScale) {
    Theme one = Theme::dark(1.0f);
    Theme two = Theme::dark(2.0f);
    EXPECT_DOUBLE_EQ(two.metrics.pad_h, 2 * one.metrics.pad_h);
    EXPECT_DOUBLE_EQ(two.metrics.title_size, 2 * one.metrics.title_size);
    // px multiplies by the stored scale directly, so 60 at scale 2 is 120.
    EXPECT_DOUBLE_EQ(two.px(60), 120);
    EXPECT_EQ(Theme::standard().scheme, Scheme::Dark);
}

TEST(Surface, CardAndSeparatorPaintWhereAsked) {
    Theme t = Theme::dark();
    Canvas canvas(100, 60);
    canvas.clear(t.colors.window);
    surface::card(canvas, t, {10, 10, 40, 30}, 6, 0.72);
    surface::separator(canvas, t, 0, 100, 50);
    uint32_t window_px = canvas.pixel(2, 2);
    EXPECT_NE(canvas.pixel(30, 25), window_px);  // inside the card
    // Pixel (10, 10) is the card's top-left corner; the radius of 6 rounds it away, so it keeps
    // the window colour.
    EXPECT_EQ(canvas.pixel(10, 10), window_px);  // the rounded corner stays clear
    EXPECT_NE(canvas.pixel(50, 50), window_px);  // the separator row
    // Row 52 lies just below the separator row, so the line must be thin.
    EXPECT_EQ(canvas.pixel(50, 52), window_px);
}

}  // namespace
}  // namespace kivo_ui
