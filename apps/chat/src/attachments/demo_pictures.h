#pragma once

// The two built-in demo pictures and the image loader that resolves
// attachment references into pixels for the toolkit's image store.

#include <filesystem>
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

// The image loader, called off the UI thread for each new reference:
// "kivo-blob://" + id decodes the blob (present, non-empty, verified by the
// store); the demo references are drawn; a path of a file that could be
// shared from `folder` is decoded for the popup's thumbnails; anything else
// fails.
kivo::Result<kivo_ui::Image> load_attachment_image(std::string_view reference,
                                                   const std::filesystem::path& folder);

}  // namespace chat::attachments
