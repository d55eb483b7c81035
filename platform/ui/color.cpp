/*
 * Measures contrast between two colours: the foreground is blended by its alpha over an opaque
 * background. Channels are converted from sRGB to linear light and weighted into a luminance, and
 * the ratio is (lighter + 0.05) / (darker + 0.05).
 */
#include "platform/ui/color.h"

#include <algorithm>
#include <cmath>

namespace kivo_ui::color {

namespace {

double linear_channel(float c) {
    double v = std::clamp<double>(c, 0.0, 1.0);
    // The sRGB decoding curve: 0.5 gives about 0.214.
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

}  // namespace

Color composite(Color top, Color bottom) {
    // Alpha is clamped to [0, 1], and the result is always opaque.
    float a = std::clamp(top.a, 0.0f, 1.0f);
    return {top.r * a + bottom.r * (1 - a), top.g * a + bottom.g * (1 - a), top.b * a + bottom.b * (1 - a),
            1.0f};
}

double relative_luminance(Color c) {
    return 0.2126 * linear_channel(c.r) + 0.7152 * linear_channel(c.g) + 0.0722 * linear_channel(c.b);
}

double contrast_ratio(Color foreground, Color background) {
    // Making the background opaque lets the foreground blend into a single solid colour.
    Color bg = background.with_alpha(1.0f);
    Color fg = composite(foreground, bg);
    double l1 = relative_luminance(fg);
    double l2 = relative_luminance(bg);
    if (l1 < l2) std::swap(l1, l2);
    // The ratio runs from 1 for equal colours to 21 for white on black: 1.05 / 0.05.
    return (l1 + 0.05) / (l2 + 0.05);
}

}  // namespace kivo_ui::color
