#pragma once

// What one drawn frame records: the theme and text renderer it was drawn with
// and the hit regions of its interactive elements, which the next event is
// tested against from the last to the first (what was drawn last is on top).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/canvas.h"
#include "platform/ui/geometry.h"
#include "platform/ui/text_renderer.h"
#include "platform/ui/theme.h"

namespace kivo_ui {

struct HitRegion {
    Rect rect;
    std::string target;
    bool operator==(const HitRegion&) const = default;
};

// The topmost region under the point, or null.
const HitRegion* hit_test(const std::vector<HitRegion>& regions, Point p);

struct Frame {
    Frame(const Theme& theme_, TextRenderer& text_, Rect window_)
        : theme(&theme_), text(&text_), window(window_) {}

    const Theme* theme;
    TextRenderer* text;
    Rect window;
    std::optional<Point> pointer;  // absent when the pointer is outside the window
    double now = 0;                // seconds on a monotonic clock
    std::vector<HitRegion> regions;

    // Registers a target over `r` clipped to the canvas's current clip;
    // nothing is registered when the clipped rectangle is empty.
    void add_region(const Canvas& canvas, const Rect& r, std::string target);
    bool hovered(const Rect& r) const { return pointer && r.contains(*pointer); }
};

}  // namespace kivo_ui
