#include "platform/ui/surface.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace kivo_ui {

namespace surface {

void card(Canvas& canvas, const Theme& theme, const Rect& r, double radius, double lift) {
    canvas.fill_rounded(r, radius, theme.colors.lift(lift));
}

void edge_on(Canvas& canvas, const Theme& theme, const Rect& r, double radius, Color surface_color) {
    canvas.stroke_rounded(r, radius, 1.0, theme.colors.hairline_on(surface_color));
}

void edge_outline(Canvas& canvas, const Theme& theme, const Rect& r, double radius, double width) {
    canvas.stroke_rounded(r, radius, width, theme.colors.edge);
}

void separator(Canvas& canvas, const Theme& theme, double x0, double x1, double y) {
    double w = std::max(1.0, std::round(double(theme.interface_scale)));
    canvas.fill_rect({x0, std::floor(y), x1 - x0, w}, theme.colors.hairline);
}

void separator_v(Canvas& canvas, const Theme& theme, double x, double y0, double y1) {
    double w = std::max(1.0, std::round(double(theme.interface_scale)));
    canvas.fill_rect({std::floor(x), y0, w, y1 - y0}, theme.colors.hairline);
}

namespace {

// The falloff of a blurred edge from the shape outwards, as (distance / blur,
// share of the full strength): the outer half of a Gaussian, which fades
// without the visible rings that stacked layers leave at large scales.
constexpr std::array<std::pair<double, double>, 6> kFalloff = {{
    {0.0, 1.0},
    {0.2, 0.72},
    {0.4, 0.43},
    {0.6, 0.2},
    {0.8, 0.07},
    {1.0, 0.0},
}};

void add_falloff_stops(cairo_pattern_t* pattern, Color c) {
    for (const auto& [at, share] : kFalloff) {
        cairo_pattern_add_color_stop_rgba(pattern, at, c.r, c.g, c.b, c.a * share);
    }
}

void paint_rect(cairo_t* cr, cairo_pattern_t* pattern, double x, double y, double w, double h) {
    if (w <= 0 || h <= 0) return;
    cairo_set_source(cr, pattern);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

}  // namespace

void shadow(Canvas& canvas, const Theme& theme, const Rect& r, double radius, double blur) {
    // The shape, moved a little down as if lit from above, is filled at full
    // strength; its four sides fade through linear gradients and its four
    // corners through radial ones centred on the corner arcs, so the shadow
    // follows the rounded outline exactly at any scale.
    if (r.empty() || blur <= 0) return;
    Color c = theme.colors.shadow;
    double rad = std::clamp(radius, 0.0, std::min(r.width, r.height) / 2);
    double left = r.x, top = r.y + blur * 0.35, right = r.x + r.width, bottom = top + r.height;
    canvas.fill_rounded({left, top, r.width, r.height}, rad, c);

    cairo_t* cr = canvas.cairo();
    cairo_save(cr);
    struct Side {
        double x0, y0, x1, y1;  // gradient line, from the edge outwards
        double x, y, w, h;      // band it fills
    };
    const Side sides[] = {
        {0, top, 0, top - blur, left + rad, top - blur, r.width - 2 * rad, blur},
        {0, bottom, 0, bottom + blur, left + rad, bottom, r.width - 2 * rad, blur},
        {left, 0, left - blur, 0, left - blur, top + rad, blur, r.height - 2 * rad},
        {right, 0, right + blur, 0, right, top + rad, blur, r.height - 2 * rad},
    };
    for (const Side& side : sides) {
        cairo_pattern_t* pattern = cairo_pattern_create_linear(side.x0, side.y0, side.x1, side.y1);
        add_falloff_stops(pattern, c);
        paint_rect(cr, pattern, side.x, side.y, side.w, side.h);
        cairo_pattern_destroy(pattern);
    }
    struct Corner {
        double cx, cy;  // centre of the corner arc
        double x, y;    // top-left of the square it fills
    };
    double reach = rad + blur;
    const Corner corners[] = {
        {left + rad, top + rad, left - blur, top - blur},
        {right - rad, top + rad, right - rad, top - blur},
        {left + rad, bottom - rad, left - blur, bottom - rad},
        {right - rad, bottom - rad, right - rad, bottom - rad},
    };
    for (const Corner& corner : corners) {
        // Inside the arc the pattern is clear (no extend), and the filled
        // shape already covers that quarter.
        cairo_pattern_t* pattern =
            cairo_pattern_create_radial(corner.cx, corner.cy, rad, corner.cx, corner.cy, reach);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_NONE);
        add_falloff_stops(pattern, c);
        paint_rect(cr, pattern, corner.x, corner.y, reach, reach);
        cairo_pattern_destroy(pattern);
    }
    cairo_restore(cr);
}

}  // namespace surface

namespace chrome::shell {

void panel_border(Canvas& canvas, const Theme& theme, const Rect& panel, Edge edge) {
    switch (edge) {
        case Edge::Left:
            surface::separator_v(canvas, theme, panel.left(), panel.top(), panel.bottom());
            break;
        case Edge::Right:
            surface::separator_v(canvas, theme, panel.right() - 1, panel.top(), panel.bottom());
            break;
        case Edge::Top:
            surface::separator(canvas, theme, panel.left(), panel.right(), panel.top());
            break;
        case Edge::Bottom:
            surface::separator(canvas, theme, panel.left(), panel.right(), panel.bottom() - 1);
            break;
    }
}

}  // namespace chrome::shell
}  // namespace kivo_ui
