#pragma once

// Text and colour fitting shared by every view: shortening a text to a width
// with "…", and nudging a colour until it reads against a background.

#include <string>
#include <string_view>

#include "platform/ui/color.h"
#include "platform/ui/text_renderer.h"

namespace chat::app {

// The text when it fits `max_width` at this size and weight; otherwise the
// longest prefix (whole characters) that still fits with "…" appended. A
// width of zero or less gives the empty text.
std::string fit_ellipsis(kivo_ui::TextRenderer& text, std::string_view value, double size, int weight,
                         double max_width);

// Interpolates each 8-bit sRGB channel of `from` toward `to` by `t` (0..1).
kivo_ui::Color mix_srgb8(kivo_ui::Color from, kivo_ui::Color to, double t);

// `colour` when it already reaches `ratio` against `background`; else the
// first of its mixes toward black (light backgrounds) or white (dark ones),
// then toward the other pole, in steps of 1/24 that reaches the ratio; else
// the mix with the highest ratio.
kivo_ui::Color contrast_fix(kivo_ui::Color colour, kivo_ui::Color background, double ratio);

}  // namespace chat::app
