#pragma once

// Text helpers shared by the attachment views.

#include <string_view>

#include "platform/ui/canvas.h"
#include "platform/ui/text_renderer.h"

namespace chat::attachments {

// Draws one line with its top-left at `top_left`, shortened with "…" by
// Pango when wider than `max_width` pixels.
void draw_fitted(kivo_ui::Canvas& canvas, kivo_ui::TextRenderer& text, std::string_view value,
                 kivo_ui::Point top_left, double size, int weight, kivo_ui::Color color, double max_width);

}  // namespace chat::attachments
