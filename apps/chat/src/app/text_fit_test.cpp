/*
 * Checks the fitting helpers against a default TextRenderer. Ellipsis cuts must be the longest
 * fitting prefix and fall on character boundaries. Colour fixes must reach the ratio, move toward
 * the expected pole, or fall back to the best mix.
 */
#include "apps/chat/src/app/text_fit.h"

#include <gtest/gtest.h>

namespace chat::app {
namespace {

TEST(FitEllipsis, ShortensToTheLongestFittingPrefix) {
    kivo_ui::TextRenderer text;
    const std::string name = "a-very-long-channel-name-for-testing";
    double full = text.measure(name, 14).width;
    // A width equal to the full measurement keeps the text, because the comparison in fit_ellipsis
    // is inclusive.
    EXPECT_EQ(fit_ellipsis(text, name, 14, 0, full), name);
    EXPECT_EQ(fit_ellipsis(text, name, 14, 0, 0), "");
    EXPECT_EQ(fit_ellipsis(text, name, 14, 0, -5), "");

    std::string cut = fit_ellipsis(text, name, 14, 0, full / 2);
    ASSERT_GE(cut.size(), 3u);
    // The ellipsis is three bytes in UTF-8, so it must be the cut's last three bytes.
    EXPECT_EQ(cut.substr(cut.size() - 3), "…");
    std::string prefix = cut.substr(0, cut.size() - 3);
    EXPECT_EQ(name.substr(0, prefix.size()), prefix);
    EXPECT_LE(text.measure(cut, 14).width, full / 2);
    // One more character would not fit.
    EXPECT_GT(text.measure(name.substr(0, prefix.size() + 1) + "…", 14).width, full / 2);
}

TEST(FitEllipsis, NeverSplitsACharacter) {
    kivo_ui::TextRenderer text;
    const std::string name = "ÄÖÜ🎉🎉🎉ßßß";
    double full = text.measure(name, 14).width;
    // Widths from 1 up in steps of 3 give many different cuts. Each must survive valid_utf8
    // unchanged.
    for (double w = 1; w < full; w += 3) {
        std::string cut = fit_ellipsis(text, name, 14, 0, w);
        EXPECT_EQ(kivo_ui::valid_utf8(cut), cut) << w;
    }
}

TEST(ContrastFix, ReachesTheRatioOrReturnsTheBestMix) {
    using kivo_ui::Color;
    using kivo_ui::color::contrast_ratio;
    Color dark_bg = Color::hex(0x1F2026);
    Color light_bg = Color::hex(0xFFFFFF);
    Color readable = Color::hex(0xE9EAEE);
    EXPECT_EQ(contrast_fix(readable, dark_bg, 4.5), readable);

    Color dim = Color::hex(0x3A3B44);
    Color fixed = contrast_fix(dim, dark_bg, 4.5);
    EXPECT_GE(contrast_ratio(fixed, dark_bg), 4.5);
    EXPECT_GT(fixed.r, dim.r);  // lightened toward white on a dark surface

    Color yellow = Color::hex(0xE5B33D);
    fixed = contrast_fix(yellow, light_bg, 4.5);
    EXPECT_GE(contrast_ratio(fixed, light_bg), 4.5);
    EXPECT_LT(fixed.r, yellow.r);  // darkened on a light surface

    // 21:1 is only reached by pure black on white; anything asking more gets
    // the best mix there is.
    fixed = contrast_fix(Color::hex(0x808080), light_bg, 22);
    // On white the first pole is black, and the 24th step mixes fully to 0,0,0. The expected alpha
    // of 1 is kept from the input colour.
    EXPECT_EQ(fixed, (Color{0, 0, 0, 1}));
}

TEST(ContrastFix, MixesEightBitChannels) {
    kivo_ui::Color a = kivo_ui::Color::hex(0x000000);
    kivo_ui::Color b = kivo_ui::Color::hex(0xFF8001);
    kivo_ui::Color half = mix_srgb8(a, b, 0.5);
    // 0 toward 255 at one half is 127.5, rounded to 128. Toward 128 it is 64. Toward 1 it is 0.5,
    // which lround takes to 1.
    EXPECT_FLOAT_EQ(half.r * 255, 128);
    EXPECT_FLOAT_EQ(half.g * 255, 64);
    EXPECT_FLOAT_EQ(half.b * 255, 1);
}

}  // namespace
}  // namespace chat::app
