#pragma once

// The toolkit's surface vocabulary: rounded cards in theme colours, outlines,
// separators and soft shadows. Every function paints and returns nothing.

#include "platform/ui/canvas.h"
#include "platform/ui/theme.h"

namespace kivo_ui {

namespace surface {

// A rounded rectangle filled with the window colour lifted by `lift`.
void card(Canvas& canvas, const Theme& theme, const Rect& r, double radius, double lift);
// A 1-pixel outline that stays visible on the given surface colour.
void edge_on(Canvas& canvas, const Theme& theme, const Rect& r, double radius, Color surface_color);
// An outline in the theme's edge colour.
void edge_outline(Canvas& canvas, const Theme& theme, const Rect& r, double radius, double width = 1.0);
// A horizontal hairline from x0 to x1 at y (pixel-aligned so it stays crisp).
void separator(Canvas& canvas, const Theme& theme, double x0, double x1, double y);
// A vertical hairline from y0 to y1 at x.
void separator_v(Canvas& canvas, const Theme& theme, double x, double y0, double y1);
// A soft drop shadow below a floating surface of the given shape.
void shadow(Canvas& canvas, const Theme& theme, const Rect& r, double radius, double blur = 12);

}  // namespace surface

namespace chrome::shell {

enum class Edge { Left, Right, Top, Bottom };
// The border of a docked panel along the edge that faces the content.
void panel_border(Canvas& canvas, const Theme& theme, const Rect& panel, Edge edge);

}  // namespace chrome::shell
}  // namespace kivo_ui
