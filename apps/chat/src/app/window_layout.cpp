/*
 * Computes the main window's horizontal layout for one frame. Breakpoints come from the width in
 * logical pixels. A PanelSlide's target comes from its override, or from its auto flag and the
 * breakpoint, and step eases its value toward that target. layout_columns reads both the target
 * and the eased value to place the rail, sidebar, main column and right panel.
 */
#include "apps/chat/src/app/window_layout.h"

#include <algorithm>
#include <cmath>

namespace chat::app {

Breakpoints breakpoints_for(double width_px, double interface_scale) {
    // Scales below 1 count as 1, so 760 px at 0.5 is not narrow. At scale 2, 1519 px is 759.5
    // logical, which is narrow.
    double logical = width_px / std::max(interface_scale, 1.0);
    Breakpoints bp;
    bp.narrow = logical < narrow_below;
    bp.compact = logical < compact_below;
    return bp;
}

bool PanelSlide::target_visible(bool breakpoint) const {
    if (user_override) return *user_override;
    return auto_visible && !breakpoint;
}

void PanelSlide::observe_breakpoint(bool breakpoint) {
    if (last_breakpoint == breakpoint) return;
    // Only the first observation sets the value directly; a later crossing clears the override and
    // leaves the value for step to animate.
    if (!last_breakpoint) {
        last_breakpoint = breakpoint;
        value = target_visible(breakpoint) ? 1 : 0;
        return;
    }
    user_override.reset();
    last_breakpoint = breakpoint;
}

bool PanelSlide::step(double now, bool breakpoint) {
    // The first step, with last_tick at 0, moves nothing. Gaps are clamped to 0..0.1 s, so one
    // long stall covers at most 1 - e^-1.4, about 75%, of the remaining way.
    double dt = last_tick > 0 ? std::clamp(now - last_tick, 0.0, 0.1) : 0.0;
    last_tick = now;
    double target = target_visible(breakpoint) ? 1 : 0;
    value += (1 - std::exp(-14 * dt)) * (target - value);
    // Snapping within 0.001 of the target lets step return false instead of approaching forever.
    if (std::abs(value - target) < 0.001) value = target;
    return value != target;
}

void PanelSlide::snap(bool open) {
    user_override = open;
    value = open ? 1 : 0;
}

ColumnLayout layout_columns(const kivo_ui::Rect& window, double scale, Breakpoints bp,
                            const PanelSlide& sidebar, const PanelSlide& right_panel, bool thread_open) {
    ColumnLayout out;
    bool sidebar_target = sidebar.target_visible(bp.narrow);
    double origin = window.left();
    if (bp.narrow) {
        // When narrow, the rail and sidebar slide off to the left by the closed fraction: at value
        // 0.5 and scale 1 the origin is -158.
        origin = window.left() - (1 - sidebar.value) * left_columns_width * scale;
        out.sidebar_shown = sidebar.value > 0.001;
    } else {
        out.sidebar_shown = sidebar_target || sidebar.value > 0.001;
    }
    out.rail = kivo_ui::Rect::from_ltrb(origin, window.top(), origin + rail_width * scale, window.bottom());
    out.sidebar = kivo_ui::Rect::from_ltrb(origin + rail_width * scale, window.top(),
                                           origin + left_columns_width * scale, window.bottom());
    // Main makes room for the sidebar only when its target is open and the window is not narrow.
    // In narrow mode the sliding sidebar lies over the main column.
    double main_left =
        (sidebar_target && !bp.narrow) ? window.left() + left_columns_width * scale : window.left();
    bool right_target = right_panel.target_visible(bp.compact);
    double main_right =
        (right_target && !bp.compact) ? window.right() - right_panel_width * scale : window.right();
    out.main =
        kivo_ui::Rect::from_ltrb(main_left, window.top(), std::max(main_left, main_right), window.bottom());
    out.right_panel_shown =
        bp.compact ? right_panel.value > 0.001 : (right_target || right_panel.value > 0.001);
    double panel_left = bp.compact ? window.right() - right_panel.value * right_panel_width * scale
                                   : window.right() - right_panel_width * scale;
    out.right_panel = kivo_ui::Rect::from_ltrb(panel_left, window.top(),
                                               panel_left + right_panel_width * scale, window.bottom());
    // In the compact layout an open thread replaces the sliding panel rectangle with the whole
    // window.
    if (bp.compact && thread_open) out.right_panel = window;
    return out;
}

}  // namespace chat::app
