/*
 * Renders a two-colour SVG into a 32-pixel square and samples one pixel in each half to check the
 * opaque colour and the straight-alpha conversion, then checks that broken SVG and out-of-range
 * sizes fail.
 */
#include "platform/ui/svg_icon.h"

#include <gtest/gtest.h>

namespace kivo_ui {
namespace {

TEST(SvgIcon, RendersToTheRequestedSquareWithStraightAlpha) {
    const char* svg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10' viewBox='0 0 10 10'>"
        "<rect x='0' y='0' width='5' height='10' fill='#6E7BFF'/>"
        "<rect x='5' y='0' width='5' height='10' fill='#FF0000' fill-opacity='0.5'/></svg>";
    auto icon = render_svg_icon(svg, 32);
    ASSERT_TRUE(icon.has_value()) << icon.error().message;
    EXPECT_EQ(icon->width, 32);
    EXPECT_EQ(icon->height, 32);
    ASSERT_EQ(icon->argb.size(), 32u * 32u);
    // Pixel x = 4, y = 16 lies in the opaque left half, so it keeps the exact colour.
    EXPECT_EQ(icon->argb[16 * 32 + 4], 0xFF6E7BFFu);
    // Half-transparent red stays full red, not the premultiplied half.
    uint32_t right = icon->argb[16 * 32 + 28];
    // x = 28 lies in the right half; 0.5 × 255 is 127.5, so either rounding passes.
    EXPECT_NEAR(double(right >> 24), 128, 1);
    EXPECT_EQ((right >> 16) & 0xFF, 0xFFu);
    // Green and blue must both stay zero.
    EXPECT_EQ(right & 0xFFFF, 0u);
}

TEST(SvgIcon, RefusesWhatIsNotAnIcon) {
    for (const char* svg : {"", "not svg", "<svg xmlns='http://www.w3.org/2000/svg'"}) {
        SCOPED_TRACE(svg);
        EXPECT_FALSE(render_svg_icon(svg, 32).has_value());
    }
    const char* good = "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>";
    // 0 and 5000 lie outside 1..1024 and fail before any parsing.
    EXPECT_FALSE(render_svg_icon(good, 0).has_value());
    EXPECT_FALSE(render_svg_icon(good, 5000).has_value());
}

}  // namespace
}  // namespace kivo_ui
