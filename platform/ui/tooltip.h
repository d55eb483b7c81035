#pragma once

// Hover tooltips: the host tracks which target the pointer rests on and says
// when its tooltip is due; draw_hover_tooltip paints the bubble.

#include <optional>
#include <string>

#include "platform/ui/canvas.h"
#include "platform/ui/text_renderer.h"
#include "platform/ui/theme.h"

namespace kivo_ui {

class TooltipHost {
public:
    // Seconds the pointer must rest on a target before its tooltip shows.
    static constexpr double show_delay = 0.5;

    // Called each frame with the target under the pointer (if it has a
    // tooltip), its rectangle and text, and the time.
    void hover(std::optional<std::string> target, const Rect& target_rect, std::string text, double now);
    void clear() { m_target.reset(); }

    // The tooltip due now, if any.
    struct Shown {
        std::string text;
        Rect anchor;
    };
    std::optional<Shown> visible(double now) const;
    // True while a tooltip is pending (the window must keep drawing to show it).
    bool wants_frame(double now) const { return m_target && now - m_since < show_delay; }

private:
    std::optional<std::string> m_target;
    Rect m_rect;
    std::string m_text;
    double m_since = 0;
};

namespace tooltip {
// A bubble with `text` centred below `anchor` (above it when there is no
// room), kept inside `window`.
void draw_hover_tooltip(Canvas& canvas, const Theme& theme, TextRenderer& text, std::string_view label,
                        const Rect& anchor, const Rect& window);
}  // namespace tooltip

}  // namespace kivo_ui
