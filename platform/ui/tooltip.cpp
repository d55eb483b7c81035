/*
 * Tracks the hovered tooltip target and paints the tooltip bubble. hover records the target each
 * frame but restarts the timer only when the target changes; visible reports text and anchor once
 * show_delay has passed. draw_hover_tooltip places the bubble below or above the anchor inside the
 * window and paints it in swapped text and window colours.
 */
#include "platform/ui/tooltip.h"

#include <algorithm>

#include "platform/ui/surface.h"

namespace kivo_ui {

void TooltipHost::hover(std::optional<std::string> target, const Rect& target_rect, std::string text,
                        double now) {
    if (!target) {
        m_target.reset();
        return;
    }
    // Repeated frames on the same id keep m_since, so the delay counts from first arrival, while
    // rect and text still refresh.
    if (m_target != target) {
        m_target = std::move(target);
        m_since = now;
    }
    m_rect = target_rect;
    m_text = std::move(text);
}

std::optional<TooltipHost::Shown> TooltipHost::visible(double now) const {
    // An empty text suppresses the bubble even after the delay.
    if (!m_target || now - m_since < show_delay || m_text.empty()) return std::nullopt;
    return Shown{m_text, m_rect};
}

namespace tooltip {

void draw_hover_tooltip(Canvas& canvas, const Theme& theme, TextRenderer& text, std::string_view label,
                        const Rect& anchor, const Rect& window) {
    if (label.empty()) return;
    double s = theme.interface_scale;
    const double size = 12;
    TextSize m = text.measure(label, size);
    double w = m.width + 2 * theme.metrics.pad_h;
    double h = m.height + 2 * theme.metrics.pad_v;
    double gap = 6 * s;
    double x = anchor.center().x - w / 2;
    double y = anchor.bottom() + gap;
    if (y + h > window.bottom()) y = anchor.top() - gap - h;
    // The max keeps the upper bound at or above the lower, as std::clamp requires. A bubble wider
    // than the window then pins to the left margin.
    x = std::clamp(x, window.left() + 4 * s, std::max(window.left() + 4 * s, window.right() - w - 4 * s));
    // Applied after the flip above, so a bubble that fits neither way overlaps the anchor rather
    // than leaving the top.
    y = std::max(y, window.top() + 4 * s);
    Rect bubble{x, y, w, h};
    surface::shadow(canvas, theme, bubble, 6 * s, 8 * s);
    // The bubble inverts the scheme so it stands out from any surface.
    canvas.fill_rounded(bubble, 6 * s, theme.colors.text);
    text.draw_text(canvas, label, {x + theme.metrics.pad_h, y + theme.metrics.pad_v}, size,
                   theme.colors.window);
}

}  // namespace tooltip
}  // namespace kivo_ui
