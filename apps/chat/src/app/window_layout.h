#pragma once

// The main window's horizontal layout: the two breakpoints, the sliding
// panels (sidebar and right panel) and where the columns lie.

#include <optional>

#include "platform/ui/geometry.h"

namespace chat::app {

inline constexpr double rail_width = 68;
inline constexpr double sidebar_width = 248;
inline constexpr double left_columns_width = rail_width + sidebar_width;  // 316
inline constexpr double right_panel_width = 360;
inline constexpr double narrow_below = 760;
inline constexpr double compact_below = 1040;

struct Breakpoints {
    bool narrow = false;
    bool compact = false;  // a narrow window is also compact
    bool operator==(const Breakpoints&) const = default;
};

// From the window's width in pixels and the interface scale.
Breakpoints breakpoints_for(double width_px, double interface_scale);

// A panel that slides open and closed: the application's wish, the user's
// explicit choice, and the drawn openness easing toward the target.
struct PanelSlide {
    double last_tick = 0;  // seconds on the frame clock; 0 before the first step
    double value = 1;      // drawn openness 0..1
    bool auto_visible = true;
    std::optional<bool> user_override;
    std::optional<bool> last_breakpoint;

    bool operator==(const PanelSlide&) const = default;

    // The override when set, else auto visibility outside the breakpoint.
    bool target_visible(bool breakpoint) const;
    // Notes the breakpoint flag of this frame. The first sight snaps the
    // value to the target; a later change forgets the user's override.
    void observe_breakpoint(bool breakpoint);
    // Eases the value toward the target for the time since the last tick
    // (at most 0.1 s); true while still moving.
    bool step(double now, bool breakpoint);
    // Opens or closes at once, without animation.
    void snap(bool open);
};

// Where the window's columns lie for one frame.
struct ColumnLayout {
    kivo_ui::Rect rail;
    kivo_ui::Rect sidebar;
    kivo_ui::Rect main;
    kivo_ui::Rect right_panel;
    bool sidebar_shown = false;      // drawn this frame
    bool right_panel_shown = false;  // drawn this frame
};

// In the compact layout the right panel slides over the window, 360 wide
// with the people and as wide as the window with a thread (`thread_open`).
ColumnLayout layout_columns(const kivo_ui::Rect& window, double scale, Breakpoints bp,
                            const PanelSlide& sidebar, const PanelSlide& right_panel,
                            bool thread_open = false);

}  // namespace chat::app
