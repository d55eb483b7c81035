#pragma once

// Colours as straight (not premultiplied) RGBA in 0..1, and the WCAG 2
// contrast computations the theme is checked against.

#include <cstdint>

namespace kivo_ui {

struct Color {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 1;

    // 0xRRGGBB with full alpha.
    static constexpr Color hex(uint32_t rgb, float alpha = 1.0f) {
        return {((rgb >> 16) & 0xff) / 255.0f, ((rgb >> 8) & 0xff) / 255.0f, (rgb & 0xff) / 255.0f, alpha};
    }
    // The same colour with its alpha multiplied by `factor`.
    Color alpha_scaled(float factor) const { return {r, g, b, a * factor}; }
    Color with_alpha(float alpha) const { return {r, g, b, alpha}; }
    // Linear mix towards `other`; t = 0 is this colour, 1 is `other`.
    Color mix(Color other, float t) const {
        return {r + (other.r - r) * t, g + (other.g - g) * t, b + (other.b - b) * t, a + (other.a - a) * t};
    }
    bool operator==(const Color&) const = default;
};

namespace color {

// `top` painted over the opaque `bottom` (source-over).
Color composite(Color top, Color bottom);
// WCAG 2 relative luminance of the opaque colour (alpha ignored).
double relative_luminance(Color c);
// WCAG 2 contrast ratio (1 to 21) of `foreground` painted over `background`;
// a translucent foreground is composited first, as it would be on screen.
double contrast_ratio(Color foreground, Color background);

}  // namespace color
}  // namespace kivo_ui
