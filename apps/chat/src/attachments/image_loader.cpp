/*
 * Turns an attachment reference into a decoded image, choosing by prefix. Blob references are read
 * from the global blob store, demo references are drawn, and absolute paths are read through the
 * shareable-file checks before decoding. Relative paths and any other form fail.
 */
#include "apps/chat/src/attachments/image_loader.h"

#include "apps/chat/src/attachments/block_layout.h"
#include "apps/chat/src/attachments/demo_pictures.h"
#include "apps/chat/src/attachments/jobs.h"
#include "platform/blobstore/global_store.h"

namespace chat::attachments {

kivo::Result<kivo_ui::Image> load_attachment_image(std::string_view reference,
                                                   const std::filesystem::path& folder,
                                                   const kivo_ui::DecodeLimits& limits) {
    if (reference.starts_with(blob_scheme)) {
        // The id is whatever follows the prefix; the store's get decides whether it exists.
        auto bytes = blobstore::get(reference.substr(blob_scheme.size()));
        if (!bytes) return kivo::fail(bytes.error().message);
        // An empty blob is refused here instead of being passed to the decoder.
        if (bytes->empty()) return kivo::fail("blob is empty");
        return kivo_ui::decode_image(*bytes, limits);
    }
    if (reference.starts_with(demo_scheme)) return demo_picture(reference);
    // A relative path such as "shot.png" never reaches the folder check.
    if (std::filesystem::path(reference).is_absolute()) {
        auto bytes = read_shareable_file(folder, reference);
        if (!bytes) return kivo::fail(bytes.error().message);
        return kivo_ui::decode_image(*bytes, limits);
    }
    return kivo::fail("unknown image reference");
}

}  // namespace chat::attachments
