#pragma once

// A shaped layout pre-rendered for fast redrawing: the coverage of its
// ordinary glyphs as an 8-bit mask, rendered at one subpixel phase, plus
// its colour glyph runs (emoji), which keep their own colours and are drawn
// through Pango each time. Drawing a mask is one blend of solid colour
// through the coverage, so any text colour works, and the glyphs land on
// exactly the pixels a direct draw at the same phase would give them (Cairo
// rounds each glyph to whole pixels after adding the phase). Owned and used
// by the UI thread.

#include <pango/pangocairo.h>

#include <cstddef>
#include <vector>

#include "platform/ui/coverage_blend.h"
#include "platform/ui/geometry.h"

namespace kivo_ui {

class TextMask {
public:
    // Renders `layout` with its origin at `phase` (each in [0, 1)).
    static TextMask render(PangoLayout* layout, Point phase);

    TextMask(TextMask&& other) noexcept;
    TextMask& operator=(TextMask&& other) noexcept;
    TextMask(const TextMask&) = delete;
    TextMask& operator=(const TextMask&) = delete;
    ~TextMask();

    Point phase() const { return m_phase; }
    size_t bytes() const { return m_bytes; }

    // Draws the text with its layout origin at `pixel` + phase, clipped to
    // `clip`. `cr` must draw onto `target` without a transform or a clip
    // other than `clip`; colour runs are drawn through it.
    void draw(cairo_t* cr, cairo_surface_t* target, PixelRect clip, int pixel_x, int pixel_y,
              Color color) const;

private:
    struct ColourRun {
        PangoFont* font = nullptr;           // owned reference
        PangoGlyphString* glyphs = nullptr;  // owned copy
        double x = 0;                        // baseline origin from the layout origin
        double y = 0;
    };

    TextMask() = default;
    void release();

    cairo_surface_t* m_coverage = nullptr;  // null when no ordinary glyph has ink
    int m_x = 0;                            // coverage top-left from the layout origin's pixel
    int m_y = 0;
    Point m_phase;
    size_t m_bytes = 0;
    std::vector<ColourRun> m_colour_runs;
};

// Whether the font draws its glyphs in their own colours (bitmap, layered
// or SVG colour glyphs), which a coverage mask cannot hold.
bool is_colour_font(PangoFont* font);

}  // namespace kivo_ui
