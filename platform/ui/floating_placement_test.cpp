/*
 * Checks how surface-event rectangles become window pixels and back, and that a dragged docked
 * card follows the pointer past the content's edge but returns inside its chrome once dropped.
 */
#include "platform/ui/floating_placement.h"

#include <gtest/gtest.h>

namespace kivo_ui {
namespace {

TEST(FloatingSurface, ProtocolRect) {
    struct Case {
        std::optional<ProtocolRect> in;
        std::optional<Rect> out;
    };
    const Case cases[] = {
        {ProtocolRect{10, -20, 300, 200}, Rect{10, -20, 300, 200}},
        {std::nullopt, std::nullopt},
        {ProtocolRect{0, 0, 0, 200}, std::nullopt},
        {ProtocolRect{0, 0, 300, -1}, std::nullopt},
        {ProtocolRect{0, 0, 1 << 21, 10}, std::nullopt},
        {ProtocolRect{-(1 << 21), 0, 10, 10}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(floating_surface::protocol_rect(c.in), c.out);
    // Each field rounds to the nearest whole pixel: 1.4 becomes 1, 2.6 becomes 3, and a width of
    // 10.5 becomes 11.
    EXPECT_EQ(floating_surface::to_protocol({1.4, 2.6, 10.5, 7}), (ProtocolRect{1, 3, 11, 7}));
}

TEST(FloatingPlacement, DockedCardStaysInsideAfterADrag) {
    FloatingPlacement p;
    p.set_attached_video_size({200, 100});
    p.set_attached_chrome({12, 40, 12, 116});
    Rect content{0, 0, 800, 600};
    Rect dock = p.rect(content);
    EXPECT_EQ(dock, (Rect{800 - 12 - 16 - 200, 40 + 16, 200, 100}));
    p.begin_drag({dock.x + 10, dock.y - 20}, content);
    // The grab offset is (10, -20), so a pointer at (790, 595) puts the card's origin at x 780.
    // The 10 by 10 surface lies inside the content, so the step is only Moved.
    EXPECT_EQ(p.update_drag({790, 595}, content, {0, 0, 10, 10}), DragStep::Moved);
    // While dragging it follows the pointer past the edge...
    EXPECT_EQ(p.rect(content).x, 780);
    p.end_drag();
    // ...and once dropped it is kept inside with its chrome.
    EXPECT_EQ(p.rect(content), (Rect{800 - 12 - 200, 600 - 116 - 100, 200, 100}));
    EXPECT_EQ(p.mode(), FloatingPlacement::Mode::Attached);
}

}  // namespace
}  // namespace kivo_ui
