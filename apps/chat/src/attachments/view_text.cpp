/*
 * Draws one line of text. Text that fits goes straight through the text renderer; wider text goes
 * through a Pango layout limited to the width, ellipsized at the end and shown with Cairo.
 */
#include "apps/chat/src/attachments/view_text.h"

#include <algorithm>
#include <string>

namespace chat::attachments {

void draw_fitted(kivo_ui::Canvas& canvas, kivo_ui::TextRenderer& text, std::string_view value,
                 kivo_ui::Point top_left, double size, int weight, kivo_ui::Color color, double max_width) {
    // A zero or negative width draws nothing.
    if (max_width <= 0) return;
    if (text.measure_weighted(value, size, weight).width <= max_width) {
        text.draw_text_weighted(canvas, value, top_left, size, weight, color);
        return;
    }
    // Only text that is too wide pays for a layout.
    kivo_ui::LayoutRef layout = text.new_layout(size, weight);
    std::string valid = kivo_ui::valid_utf8(value);
    pango_layout_set_text(layout.get(), valid.data(), static_cast<int>(valid.size()));
    // Pango widths are in Pango units, so 120 pixels become 120 × PANGO_SCALE.
    pango_layout_set_width(layout.get(), static_cast<int>(max_width * PANGO_SCALE));
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    cairo_t* cr = canvas.cairo();
    // The save and restore keep the colour and current point from leaking into later drawing on
    // the same canvas.
    cairo_save(cr);
    cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
    cairo_move_to(cr, top_left.x, top_left.y);
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);
}

}  // namespace chat::attachments
