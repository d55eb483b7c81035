#pragma once

// Media facts read from a blob's first bytes, without decoding it.
//
// The kind comes from the magic number alone; pixel width and height come
// from the image headers of PNG, JPEG, GIF, WebP and BMP. Dimensions that
// are missing, truncated, zero or implausible (a header lying about itself)
// are reported as 0 × 0 while the kind is kept, so callers can still tell a
// damaged picture from an unknown file. Never reads past the given bytes.

#include <cstdint>
#include <span>
#include <string_view>

namespace blobstore {

enum class MediaKind {
    Unknown,
    Png,
    Jpeg,
    Gif,
    Webp,
    Bmp,
    Mp4,
    QuickTime,
    Webm,
    Matroska,
    Avi,
    Ogg,
};

struct MediaInfo {
    MediaKind kind = MediaKind::Unknown;
    std::uint32_t width = 0;   // pixels; 0 when not an image or not readable
    std::uint32_t height = 0;  // pixels; 0 exactly when width is 0
    bool operator==(const MediaInfo&) const = default;
};

MediaInfo sniff(std::span<const std::uint8_t> bytes);

bool is_image(MediaKind kind);
bool is_video(MediaKind kind);
// The MIME type for a kind ("application/octet-stream" for Unknown).
std::string_view mime_type(MediaKind kind);

}  // namespace blobstore
