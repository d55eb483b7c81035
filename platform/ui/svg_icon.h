#pragma once

// Renders an SVG image (the application's icon) into pixels, for the
// window icon.

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace kivo_ui {

// Straight (not premultiplied) ARGB, one 32-bit value a pixel with alpha in
// the top byte (SDL's ARGB8888), rows of exactly `width` pixels.
struct IconPixels {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;
};

// The SVG scaled to fit a square of `side` pixels; failure names the reason.
kivo::Result<IconPixels> render_svg_icon(std::string_view svg, int side);

}  // namespace kivo_ui
