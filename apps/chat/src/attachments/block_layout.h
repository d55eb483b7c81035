#pragma once

// The pure rules behind an attachment block: its box for an available width,
// the height a message row reserves for it, who may see its blob, the image
// reference it is drawn from, and the captions under it.

#include <string>
#include <string_view>

#include "apps/chat/src/records/records.h"

namespace chat::attachments {

struct BlockSize {
    double width = 0;
    double height = 0;
    bool operator==(const BlockSize&) const = default;
};

// The box, in device pixels, for `available` logical pixels of width at
// interface scale `scale`: in logical pixels, pictures at most 380 wide and
// 210 tall keeping their aspect ratio (videos without dimensions as 16:9),
// files min(available, 360) × 58; both sides are then multiplied by `scale`.
BlockSize block_size(const Attachment& attachment, double available, double scale);

// The box height plus the line under it (24 × scale for pictures and
// videos, 12 × scale for files).
double reserved_height(const Attachment& attachment, double available, double scale);

// The two built-in demo pictures.
inline constexpr std::string_view demo_call_grid = "kivo-demo://call-grid";
inline constexpr std::string_view demo_shared_shot = "kivo-demo://shared-shot";
inline constexpr std::string_view blob_scheme = "kivo-blob://";
inline constexpr std::string_view demo_scheme = "kivo-demo://";

// Whether a stored blob field may ever be shown: one of the two demo
// pictures or exactly 64 hexadecimal digits. The reader additionally needs
// read permission; see `is_readable`.
bool is_shareable_blob_field(std::string_view blob);
inline bool is_readable(std::string_view blob, bool read_allowed) {
    return read_allowed && is_shareable_blob_field(blob);
}

// "kivo-demo://…" unchanged, anything else "kivo-blob://" + blob.
std::string blob_reference(std::string_view blob);

// Under a file: "{EXT} · {size}" with the last extension upper-cased, or the
// size alone when the name has no extension.
std::string file_caption(std::string_view name, std::string_view size_text);

// Under a video: "video · {size}" without dimensions, else "{w}×{h} · {size}".
std::string video_caption(const Attachment::Video& video, std::string_view size_text);

// Under a picture: "{w}×{h}".
std::string image_caption(const Attachment::Image& image);

// While a picture is not decoded yet: "Loading image…" for the demo
// pictures, else the blob store's state of the blob: "Decoding image…",
// "Loading shared image…" or "Shared image unavailable".
std::string pending_image_text(std::string_view blob);

}  // namespace chat::attachments
