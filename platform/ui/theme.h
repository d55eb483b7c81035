#pragma once

// The two colour schemes and the spacing metrics every view draws with.
// A Theme is a plain value: views receive it each frame and never keep it.

#include <array>
#include <cstddef>

#include "platform/ui/color.h"

namespace kivo_ui {

enum class Scheme { Dark, Light };

// Every colour role the views name. Text roles (text, text_muted, danger,
// success, warning, accent_text) keep WCAG AA contrast (4.5:1) on the window,
// sidebar, rail, input and lifted card surfaces; on_accent does on accent.
struct Colors {
    Color window;       // main column background
    Color sidebar;      // channel sidebar and right panel
    Color rail;         // workspace rail
    Color text;         // primary text
    Color text_muted;   // secondary text
    Color accent;       // fills: selected rows, primary buttons, badges
    Color on_accent;    // text and glyphs drawn on accent fills
    Color accent_text;  // accent-coloured text on the window (links, mentions)
    Color danger;
    Color on_danger;
    Color success;    // also the "online" presence colour
    Color warning;    // also the "idle" presence colour
    Color neutral;    // offline presence, disabled glyphs
    Color selection;  // text selection and the selected rail tile
    Color input_fill;
    Color edge;      // outlines of inputs and cards
    Color focus;     // focus rings and the focused input outline
    Color hairline;  // thin separators
    Color scrim;     // painted at scrim_alpha behind drawers and overlays
    float scrim_alpha = 0.5f;
    Color locked_fill;  // placeholders of content the user may not read
    Color shadow;
    std::array<Color, 8> palette;  // workspace tiles and avatars, white text on top

    // A surface tint of the window colour: 0 is the window itself, 1 a clearly
    // raised card. Views use 0.35 for quiet chips and 0.72 for buttons.
    Color lift(double amount) const;
    // A hairline that stays visible on the given surface colour.
    Color hairline_on(Color surface) const;
    // Palette colour by any index (taken mod 8).
    Color palette_color(size_t index) const { return palette[index % palette.size()]; }
};

// Spacing in pixels, already multiplied by the interface scale.
struct Metrics {
    double pad_v = 6;        // vertical control padding
    double pad_h = 10;       // horizontal control padding
    double gap = 8;          // gap between related items
    double inset = 16;       // content inset from a panel's edge
    double title_size = 16;  // text size of titles
    double caption_size = 12;
    double control_size = 32;  // side of square controls
};

struct Theme {
    Scheme scheme = Scheme::Dark;
    float interface_scale = 1.0f;
    Colors colors;
    Metrics metrics;

    static Theme dark(float interface_scale = 1.0f);
    static Theme light(float interface_scale = 1.0f);
    static Theme of(Scheme scheme, float interface_scale = 1.0f);
    // Dark is the default scheme.
    static Theme standard() { return dark(); }

    // A logical size multiplied by the interface scale.
    double px(double logical) const { return logical * interface_scale; }
};

}  // namespace kivo_ui
