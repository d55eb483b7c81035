#include "apps/chat/src/render_call/call_layout.h"

#include <gtest/gtest.h>

#include <cmath>

namespace chat::render_call {
namespace {

using kivo_ui::Rect;

TEST(GridLayout, ChoosesColumnsByScore) {
    // A wide area and a tall one, 1 to 13 tiles.
    const std::size_t wide[] = {1, 2, 2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 4};
    const std::size_t tall[] = {1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    for (std::size_t n = 1; n <= 13; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(grid_columns(1000, 600, n, 1), wide[n - 1]);
        EXPECT_EQ(grid_columns(400, 700, n, 1), tall[n - 1]);
        EXPECT_EQ(grid_layout({0, 0, 1000, 600}, n, 1).size(), n);
    }
    EXPECT_EQ(grid_columns(1, 600, 3, 1), 0u);
    EXPECT_TRUE(grid_layout({0, 0, 1, 600}, 3, 1).empty());
}

TEST(GridLayout, OneTileStopsAtTheAspectLimit) {
    std::vector<Rect> tiles = grid_layout({10, 20, 1000, 300}, 1, 1);
    ASSERT_EQ(tiles.size(), 1u);
    // One tile fills the area; its score is held down by the 2.4 limit, but
    // there is no other column count to choose.
    EXPECT_EQ(tiles[0], (Rect{10, 20, 1000, 300}));
}

TEST(GridLayout, CentresTheLastRow) {
    Rect area{0, 0, 1000, 600};
    std::vector<Rect> tiles = grid_layout(area, 5, 1);
    ASSERT_EQ(tiles.size(), 5u);
    double g = 16, tw = (1000 - 2 * g) / 3, th = (600 - g) / 2;
    EXPECT_DOUBLE_EQ(tiles[0].x, 0);
    EXPECT_DOUBLE_EQ(tiles[0].width, tw);
    EXPECT_DOUBLE_EQ(tiles[0].height, th);
    // Two tiles in the second row, centred.
    double start = (1000 - (2 * tw + g)) / 2;
    EXPECT_DOUBLE_EQ(tiles[3].x, start);
    EXPECT_DOUBLE_EQ(tiles[3].y, th + g);
    EXPECT_DOUBLE_EQ(tiles[4].x, start + tw + g);
}

TEST(FeaturedLayout, PutsEveryTileInOneCentredStrip) {
    Rect area{0, 0, 1000, 700};
    Featured f = featured_layout(area, 3, 1);
    double s = std::min(std::clamp(700 * 0.24, 88.0, 190.0), 700 * 0.4);  // 168
    EXPECT_DOUBLE_EQ(f.stage.bottom(), 700 - s - 14);
    ASSERT_EQ(f.strip.size(), 3u);
    // Each tile is as wide as 1.5 strip heights at most.
    double strip_h = 700 - (f.stage.bottom() + 14);
    EXPECT_DOUBLE_EQ(f.strip[0].height, strip_h);
    EXPECT_DOUBLE_EQ(f.strip[0].width, strip_h * 1.5);
    double row = 3 * f.strip[0].width + 2 * 12;
    EXPECT_DOUBLE_EQ(f.strip[0].x, (1000 - row) / 2);
    // Many tiles shrink to share the width.
    Featured many = featured_layout(area, 12, 1);
    EXPECT_DOUBLE_EQ(many.strip[0].width, (1000 - 12.0 * 11) / 12);
    // A strip without height holds nothing.
    EXPECT_TRUE(featured_layout({0, 0, 500, 0.5}, 3, 1).strip.empty());
}

TEST(CardLayout, RosterLineChevronAndRelay) {
    struct Case {
        bool expanded;
        std::size_t tiles;
        std::size_t roster;
        const char* text;
    };
    const Case cases[] = {
        {true, 12, 3, "▾ 12 in call · peer-to-peer"}, {true, 13, 3, "▸ 13 in call · peer-to-peer"},
        {false, 2, 3, "▸ 2 in call · peer-to-peer"},  {true, 4, 4, "▾ 4 in call · host relay"},
        {false, 1, 0, "▸ 1 in call · peer-to-peer"},
    };
    for (const Case& c : cases) EXPECT_EQ(roster_line_text(c.expanded, c.tiles, c.roster), c.text);
}

TEST(CardLayout, NarrowCardShowsOnlyMuteAndDeafen) {
    CallScene scene;
    scene.in_call = true;
    std::vector<CallButton> narrow = card_buttons(scene, {0, 0, 299, 300}, 1);
    ASSERT_EQ(narrow.size(), 2u);
    EXPECT_EQ(narrow[0].hit, CallHit::Mute);
    EXPECT_EQ(narrow[1].hit, CallHit::Deafen);
    std::vector<CallButton> wide = card_buttons(scene, {0, 0, 300, 300}, 1);
    ASSERT_EQ(wide.size(), 4u);
    EXPECT_EQ(wide[3].hit, CallHit::Leave);
    EXPECT_TRUE(wide[3].destructive);
    // (300 − 24 − 3 × 6) / 4 wide, 28 high, 34 above the bottom.
    EXPECT_DOUBLE_EQ(wide[0].rect.width, (300 - 24 - 18) / 4.0);
    EXPECT_DOUBLE_EQ(wide[0].rect.height, 28);
    EXPECT_DOUBLE_EQ(wide[0].rect.y, 300 - 34);
    // Muted, the first button unmutes and shows pressed.
    scene.muted = true;
    EXPECT_EQ(card_buttons(scene, {0, 0, 300, 300}, 1)[0].label, "🔇 Unmute");
    EXPECT_TRUE(card_buttons(scene, {0, 0, 300, 300}, 1)[0].pressed);
}

}  // namespace
}  // namespace chat::render_call
