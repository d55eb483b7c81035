#pragma once

// The image loader that resolves attachment references into pixels for the
// toolkit's image store.

#include <filesystem>
#include <string_view>

#include "platform/base/result.h"
#include "platform/ui/image_codec.h"

namespace chat::attachments {

// The image loader, called off the UI thread for each new reference:
// "kivo-blob://" + id decodes the blob (present, non-empty, verified by the
// store); the demo references are drawn; a path of a file that could be
// shared from `folder` is decoded for the popup's thumbnails; anything else
// fails.
// `limits` bound the decode (the image store passes the shown size and its
// memory budget); the default ones only the codec's own bounds.
kivo::Result<kivo_ui::Image> load_attachment_image(std::string_view reference,
                                                   const std::filesystem::path& folder,
                                                   const kivo_ui::DecodeLimits& limits = {});

}  // namespace chat::attachments
