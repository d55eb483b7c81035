#pragma once

// The two built-in demo pictures, drawn rather than stored so that the
// demo workspace needs no image files.

#include <string_view>

#include "platform/base/result.h"
#include "platform/ui/image_codec.h"

namespace chat::attachments {

inline constexpr int call_grid_width = 640;
inline constexpr int call_grid_height = 360;
inline constexpr int shared_shot_width = 620;
inline constexpr int shared_shot_height = 400;

// "kivo-demo://call-grid": a 640 × 360 two-by-two call grid (rounded tiles
// with avatar discs and name bars on a dark background).
// "kivo-demo://shared-shot": a 620 × 400 shared screen (a dark window with a
// header bar and rows of text-like bars). Any other reference fails.
kivo::Result<kivo_ui::Image> demo_picture(std::string_view reference);

}  // namespace chat::attachments
