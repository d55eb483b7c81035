/*
 * Sizes attachment boxes and builds the strings drawn with them. Boxes are computed in logical
 * pixels from fixed limits and then multiplied by the interface scale. Pictures and videos with
 * dimensions keep their aspect ratio, videos without dimensions use 16:9, and files are a
 * fixed-height strip. The remaining helpers decide which blob fields may be shown, how they turn
 * into image references, and the captions and loading notes under each block.
 */
#include "apps/chat/src/attachments/block_layout.h"

#include <algorithm>
#include <cctype>
#include <variant>

#include "apps/chat/src/attachments/file_kind.h"
#include "platform/blobstore/blob_id.h"
#include "platform/blobstore/global_store.h"

namespace chat::attachments {
namespace {

constexpr double max_picture_width = 380;
constexpr double max_picture_height = 210;
constexpr double max_file_width = 360;

// Zero dimensions are raised to 1 so the ratio never divides by zero. For example, 1600×900 with
// 500 available: the width caps at 380, giving a height of 213.75, which is over 210; the box
// becomes 1600 × 210 / 900 ≈ 373.3 by 210.
BlockSize picture_box(std::uint32_t w, std::uint32_t h, double available) {
    double x = std::min(available, max_picture_width);
    double wide = std::max<double>(w, 1);
    double tall = std::max<double>(h, 1);
    double height = x * tall / wide;
    if (height > max_picture_height) return {wide * max_picture_height / tall, max_picture_height};
    return {x, height};
}

BlockSize video_box(double available) {
    double x = std::min(available, max_picture_width);
    // At the full 380 width, 16:9 needs 213.75, so any available width of about 373.3 or more ends
    // at 373.3 × 210.
    double height = x * 9.0 / 16.0;
    if (height > max_picture_height) return {max_picture_height * 16.0 / 9.0, max_picture_height};
    return {x, height};
}

std::string dimensions(std::uint32_t w, std::uint32_t h) {
    return std::to_string(w) + "×" + std::to_string(h);
}

}  // namespace

BlockSize block_size(const Attachment& attachment, double available, double scale) {
    struct Visitor {
        double available;
        BlockSize operator()(const Attachment::Image& image) const {
            return picture_box(image.w, image.h, available);
        }
        BlockSize operator()(const Attachment::Video& video) const {
            // A video with both dimensions follows the picture rule; if either is 0, it falls back
            // to 16:9.
            if (video.w != 0 && video.h != 0) return picture_box(video.w, video.h, available);
            return video_box(available);
        }
        BlockSize operator()(const Attachment::File&) const {
            // The height is fixed at 58 whatever the width; attachment_view insets its document
            // tile to match.
            return {std::min(available, max_file_width), 58};
        }
    };
    // The limits are logical pixels like every other size in the views; the
    // box is drawn on the device canvas, so both sides scale.
    BlockSize logical = std::visit(Visitor{available}, attachment.value);
    return {logical.width * scale, logical.height * scale};
}

double reserved_height(const Attachment& attachment, double available, double scale) {
    bool file = std::holds_alternative<Attachment::File>(attachment.value);
    // The extra space is the caption line under the box; file cards get the smaller 12.
    return block_size(attachment, available, scale).height + (file ? 12 : 24) * scale;
}

bool is_shareable_blob_field(std::string_view blob) {
    // Only the two built-in demo names, or a field that blobstore::is_blob_id accepts, qualify.
    return blob == demo_call_grid || blob == demo_shared_shot || blobstore::is_blob_id(blob);
}

std::string blob_reference(std::string_view blob) {
    // Demo references already carry their scheme, so only real blob ids get a prefix.
    if (blob.starts_with(demo_scheme)) return std::string(blob);
    return std::string(blob_scheme) + std::string(blob);
}

std::string file_caption(std::string_view name, std::string_view size_text) {
    std::string extension(extension_of(name));
    if (extension.empty()) return std::string(size_text);
    // Cast to unsigned char first, since std::toupper is undefined for negative char values.
    for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return extension + " · " + std::string(size_text);
}

std::string video_caption(const Attachment::Video& video, std::string_view size_text) {
    if (video.w == 0 || video.h == 0) return "video · " + std::string(size_text);
    return dimensions(video.w, video.h) + " · " + std::string(size_text);
}

std::string image_caption(const Attachment::Image& image) {
    return dimensions(image.w, image.h);
}

std::string pending_image_text(std::string_view blob) {
    if (blob.starts_with(demo_scheme)) return "Loading image…";
    switch (blobstore::state(blob)) {
        case blobstore::BlobState::Present:
            return "Decoding image…";
        case blobstore::BlobState::Fetching:
            return "Loading shared image…";
        case blobstore::BlobState::Unavailable:
            // Unavailable, and any value not listed here, falls through to the unavailable text
            // after the switch.
            break;
    }
    return "Shared image unavailable";
}

}  // namespace chat::attachments
