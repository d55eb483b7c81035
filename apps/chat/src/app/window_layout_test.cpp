/*
 * Tests the window layout. Breakpoints are checked against logical widths at several scales.
 * PanelSlide is checked for its first snap, override clearing and exponential easing. Column
 * rectangles are checked for wide and narrow windows.
 */
#include "apps/chat/src/app/window_layout.h"

#include <gtest/gtest.h>

#include <cmath>

namespace chat::app {
namespace {

TEST(Breakpoints, AreLogicalWidths) {
    struct Case {
        double width;
        double scale;
        Breakpoints expected;
    };
    Case cases[] = {
        {759, 1, {true, true}},    {760, 1, {false, true}},   {1039, 1, {false, true}},
        {1040, 1, {false, false}}, {1519, 2, {true, true}},   {1520, 2, {false, true}},
        {2079, 2, {false, true}},  {2080, 2, {false, false}}, {759, 0.5, {true, true}},
        {760, 0.5, {false, true}},  // scales below 1 count as 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " @" << c.scale);
        EXPECT_EQ(breakpoints_for(c.width, c.scale), c.expected);
    }
}

TEST(PanelSlide, FirstBreakpointSnapsAndACrossingForgetsTheOverride) {
    PanelSlide slide;
    slide.observe_breakpoint(true);
    // auto_visible defaults to true, but the narrow flag hides the panel, so the first snap gives
    // 0.
    EXPECT_EQ(slide.value, 0);
    slide.user_override = true;  // opened with ☰ while narrow
    EXPECT_TRUE(slide.target_visible(true));
    // Observing the same breakpoint again returns early, so the override survives.
    slide.observe_breakpoint(true);
    EXPECT_EQ(slide.user_override, std::optional<bool>(true));
    slide.observe_breakpoint(false);  // resized across 760
    EXPECT_FALSE(slide.user_override.has_value());
    EXPECT_TRUE(slide.target_visible(false));
    EXPECT_EQ(slide.value, 0);  // only the first sight snaps; later changes animate
}

TEST(PanelSlide, StepsEaseExponentiallyAndSnapAtTheEnd) {
    PanelSlide slide;
    slide.value = 0;
    slide.user_override = true;
    slide.last_tick = 10;
    // The first step covers 0.05 s from tick 10 and moves 1 - e^-0.7, about 0.50, of the way from
    // 0 to 1.
    EXPECT_TRUE(slide.step(10.05, false));
    EXPECT_NEAR(slide.value, 1 - std::exp(-14 * 0.05), 1e-12);
    // A long stall counts as 0.1 s.
    double before = slide.value;
    slide.step(20, false);
    EXPECT_NEAR(slide.value, before + (1 - std::exp(-1.4)) * (1 - before), 1e-12);
    double t = 20;
    // Each 0.1 s step shrinks the gap by a factor of e^-1.4. Once it falls below 0.001 the value
    // snaps to 1 and step returns false.
    while (slide.step(t += 0.1, false)) {
    }
    EXPECT_EQ(slide.value, 1);
}

TEST(Columns, SidebarAndRightPanelShapeTheMainColumn) {
    kivo_ui::Rect window{0, 0, 1280, 800};
    PanelSlide sidebar;
    PanelSlide right;
    ColumnLayout wide = layout_columns(window, 1, breakpoints_for(1280, 1), sidebar, right);
    EXPECT_EQ(wide.rail, (kivo_ui::Rect{0, 0, 68, 800}));
    EXPECT_EQ(wide.sidebar, (kivo_ui::Rect{68, 0, 248, 800}));
    // With both panels open at 1280 wide, main runs from 316 to 1280 - 360 = 920.
    EXPECT_EQ(wide.main, (kivo_ui::Rect::from_ltrb(316, 0, 920, 800)));

    right.user_override = false;
    ColumnLayout no_panel = layout_columns(window, 1, breakpoints_for(1280, 1), sidebar, right);
    EXPECT_EQ(no_panel.main.right(), 1280);

    kivo_ui::Rect small{0, 0, 700, 800};
    sidebar.value = 0.5;
    // At 700 the window is narrow and compact, and `right` still carries override false, so main
    // spans from 0 with no panel.
    ColumnLayout narrow = layout_columns(small, 1, breakpoints_for(700, 1), sidebar, right);
    EXPECT_EQ(narrow.main.left(), 0);
    // The origin is 0 - (1 - 0.5) × 316 = -158, and a value of 0.5 is above 0.001, so the sidebar
    // counts as shown.
    EXPECT_DOUBLE_EQ(narrow.rail.left(), -158);  // half slid in
    EXPECT_TRUE(narrow.sidebar_shown);
}

}  // namespace
}  // namespace chat::app
