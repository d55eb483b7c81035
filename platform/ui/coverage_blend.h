#pragma once

// Paints a solid colour through an 8-bit coverage mask onto a Cairo ARGB32
// image (source-over), with the same arithmetic and so the same pixels as
// Cairo's image backend. Text drawing uses it for pre-rendered glyph
// coverage: on CPUs with AVX2 it blends four pixels per step, about twice
// as fast as the SSE2 path of the pixman this system ships.

#include <cairo.h>

#include "platform/ui/color.h"

namespace kivo_ui {

// A rectangle of whole pixels.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect&) const = default;
};

// Blends `color` through `coverage` (a CAIRO_FORMAT_A8 image) with the
// coverage's top-left at (x, y) of `target` (a CAIRO_FORMAT_ARGB32 image),
// touching only pixels inside `clip` and the target.
void blend_coverage(cairo_surface_t* target, PixelRect clip, cairo_surface_t* coverage, int x, int y,
                    Color color);

// Whether blend_coverage has its vector path on this CPU (otherwise it
// hands the work to Cairo).
bool coverage_blend_vectorised();

}  // namespace kivo_ui
