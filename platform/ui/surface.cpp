#include "platform/ui/surface.h"

#include <cmath>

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

void shadow(Canvas& canvas, const Theme& theme, const Rect& r, double radius, double blur) {
    // Layered translucent rounded rectangles approximate a Gaussian falloff
    // well enough at these sizes and cost a handful of fills.
    const int layers = 6;
    Color c = theme.colors.shadow;
    for (int i = layers; i >= 1; --i) {
        double grow = blur * i / layers;
        Rect layer = {r.x - grow, r.y - grow + blur * 0.35, r.width + 2 * grow, r.height + 2 * grow};
        canvas.fill_rounded(layer, radius + grow, c.alpha_scaled(1.6f / (layers * 1.5f)));
    }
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
