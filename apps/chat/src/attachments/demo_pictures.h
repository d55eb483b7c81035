#pragma once

// The two built-in demo pictures and the image loader that resolves
// attachment references into encoded image bytes for the image decoders.

#include <string_view>

#include "platform/base/result.h"
#include "platform/blobstore/blob_id.h"

namespace chat::attachments {

inline constexpr int call_grid_width = 640;
inline constexpr int call_grid_height = 360;
inline constexpr int shared_shot_width = 620;
inline constexpr int shared_shot_height = 400;

// "kivo-demo://call-grid": a 640 × 360 two-by-two call grid (rounded tiles
// with avatar discs and name bars on a dark background).
// "kivo-demo://shared-shot": a 620 × 400 shared screen (a dark window with a
// header bar and rows of text-like bars). Both as PNG bytes; any other
// reference fails.
kivo::Result<blobstore::Bytes> demo_picture_png(std::string_view reference);

// The image loader: "kivo-blob://" + id reads the blob (present and
// non-empty, verified by the store), the demo references are drawn, and
// anything else fails. Answers encoded bytes; called off the UI thread.
kivo::Result<blobstore::Bytes> load_attachment_image(std::string_view reference);

}  // namespace chat::attachments
