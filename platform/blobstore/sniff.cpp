/*
 * Identifies media files by their leading magic bytes and, for the five image formats, reads width
 * and height straight from the header without decoding. sniff tries the signatures in a fixed
 * order and hands images to a per-format reader. Each reader checks the length before reading and
 * passes its numbers through with_size, which turns any zero or oversized side into 0 × 0 while
 * keeping the kind. Video kinds are recognised but never get dimensions.
 */
#include "platform/blobstore/sniff.h"

#include <algorithm>
#include <cstring>

namespace blobstore {
namespace {

using Span = std::span<const std::uint8_t>;

// Largest side we believe a header about; PNG's own bound.
constexpr std::uint32_t max_side = 0x7fffffff;

// Checks the length in two steps so offset + magic.size() cannot overflow; an offset past the end
// simply fails.
bool starts_with(Span bytes, std::size_t offset, std::string_view magic) {
    if (bytes.size() < offset || bytes.size() - offset < magic.size()) return false;
    return std::memcmp(bytes.data() + offset, magic.data(), magic.size()) == 0;
}

// Byte-order readers without bounds checks: callers must already know the bytes at these offsets
// exist.
std::uint32_t be16(Span b, std::size_t at) {
    return std::uint32_t(b[at]) << 8 | b[at + 1];
}
std::uint32_t le16(Span b, std::size_t at) {
    return std::uint32_t(b[at + 1]) << 8 | b[at];
}
std::uint32_t be32(Span b, std::size_t at) {
    return be16(b, at) << 16 | be16(b, at + 2);
}
std::uint32_t le32(Span b, std::size_t at) {
    return le16(b, at + 2) << 16 | le16(b, at);
}
// Three little-endian bytes, the width of the VP8X canvas fields.
std::uint32_t le24(Span b, std::size_t at) {
    return std::uint32_t(b[at + 2]) << 16 | le16(b, at);
}

// Takes 64-bit sides so callers can pass a 24-bit field plus one without wrapping. Both sides are
// zeroed together when either is out of range, which keeps width and height both set or both 0.
MediaInfo with_size(MediaKind kind, std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0 || width > max_side || height > max_side) return {kind, 0, 0};
    return {kind, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

// After the eight-byte signature, bytes 8–11 hold the first chunk's length and 12–15 its type;
// width and height follow big-endian at 16 and 20. Anything else, including fewer than 24 bytes,
// keeps the kind with no size.
MediaInfo sniff_png(Span b) {
    // Signature, then the IHDR chunk: length 13, type, width, height.
    if (b.size() < 24 || be32(b, 8) != 13 || !starts_with(b, 12, "IHDR")) return {MediaKind::Png};
    return with_size(MediaKind::Png, be32(b, 16), be32(b, 20));
}

// The logical screen width and height are little-endian 16-bit values at 6 and 8, right after the
// six-byte signature.
MediaInfo sniff_gif(Span b) {
    if (b.size() < 10) return {MediaKind::Gif};
    return with_size(MediaKind::Gif, le16(b, 6), le16(b, 8));
}

// The DIB header size at offset 14 selects the layout. A size of 12 is the core header, with
// 16-bit sides at 18 and 20. A size of 40 or more has signed 32-bit sides at 18 and 22. Any other
// size gives no dimensions.
MediaInfo sniff_bmp(Span b) {
    if (b.size() < 18) return {MediaKind::Bmp};
    std::uint32_t header = le32(b, 14);
    if (header == 12) {  // the old core header: unsigned 16-bit sides
        if (b.size() < 22) return {MediaKind::Bmp};
        return with_size(MediaKind::Bmp, le16(b, 18), le16(b, 20));
    }
    if (header < 40 || b.size() < 26) return {MediaKind::Bmp};
    auto width = static_cast<std::int32_t>(le32(b, 18));
    auto height = static_cast<std::int32_t>(le32(b, 22));
    // A negative height marks a top-down bitmap; a negative width is a lie.
    if (width <= 0 || height == INT32_MIN) return {MediaKind::Bmp};
    return with_size(MediaKind::Bmp, std::uint32_t(width), std::uint32_t(height < 0 ? -height : height));
}

// Starts after the two-byte start-of-image marker. Each segment is one or more 0xff bytes and a
// marker byte. Standalone markers (SOI, TEM, RST0–7) carry no length and are skipped; the others
// carry a big-endian length that includes its own two bytes.
MediaInfo sniff_jpeg(Span b) {
    // Walk the marker segments up to the first start-of-frame.
    std::size_t at = 2;
    while (at < b.size()) {
        if (b[at] != 0xff) return {MediaKind::Jpeg};
        while (at < b.size() && b[at] == 0xff) ++at;  // fill bytes
        if (at >= b.size()) break;
        std::uint8_t marker = b[at++];
        if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue;
        if (marker == 0xd9 || marker == 0xda) break;  // end of image or scan data before any frame
        if (b.size() - at < 2) break;
        std::uint32_t length = be16(b, at);
        if (length < 2) break;
        // SOF0–SOF15, except DHT (c4), JPG (c8) and DAC (cc), which share the range but are not
        // frames.
        bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            if (length < 7 || b.size() - at < 7) break;
            // In a frame segment, the one-byte precision follows the length field, then the height
            // at +3 and the width at +5, hence the swapped argument order.
            return with_size(MediaKind::Jpeg, be16(b, at + 5), be16(b, at + 3));
        }
        // The length counts from the start of the length field, so adding it lands on the next
        // marker.
        at += length;
    }
    return {MediaKind::Jpeg};
}

// Dispatches on the first chunk: VP8 (lossy), VP8L (lossless) or VP8X (extended). 30 bytes covers
// the farthest read of any branch.
MediaInfo sniff_webp(Span b) {
    // "RIFF" size "WEBP", then the first chunk's four-character code and size at 12 and 16.
    if (b.size() < 30) return {MediaKind::Webp};
    if (starts_with(b, 12, "VP8 ")) {
        // Key frame: 3-byte frame tag, start code 9d 01 2a, 14-bit sides.
        if (b[23] != 0x9d || b[24] != 0x01 || b[25] != 0x2a || (b[20] & 1) != 0) return {MediaKind::Webp};
        return with_size(MediaKind::Webp, le16(b, 26) & 0x3fff, le16(b, 28) & 0x3fff);
    }
    if (starts_with(b, 12, "VP8L")) {
        if (b[20] != 0x2f) return {MediaKind::Webp};
        // After the 0x2f signature byte, 14 bits hold the width minus one, then 14 bits the height
        // minus one.
        std::uint32_t bits = le32(b, 21);
        return with_size(MediaKind::Webp, (bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1);
    }
    if (starts_with(b, 12, "VP8X")) {
        // The canvas width and height are each stored minus one.
        return with_size(MediaKind::Webp, std::uint64_t(le24(b, 24)) + 1, std::uint64_t(le24(b, 27)) + 1);
    }
    return {MediaKind::Webp};
}

// Looks for the DocType text "webm" in the first 64 bytes only; a file without it there is treated
// as generic Matroska.
MediaKind sniff_matroska(Span b) {
    // The EBML header names its document type near the start.
    constexpr std::string_view webm = "webm";
    std::size_t window = std::min<std::size_t>(b.size(), 64);
    auto end = b.begin() + static_cast<std::ptrdiff_t>(window);
    bool is_webm = std::search(b.begin(), end, webm.begin(), webm.end()) != end;
    return is_webm ? MediaKind::Webm : MediaKind::Matroska;
}

}  // namespace

// RIFF is shared by WebP and AVI, which are told apart by the form type at offset 8. ISO media is
// found by "ftyp" at offset 4, ignoring the box size before it. A major brand of "qt  " means
// QuickTime, and any other brand means Mp4.
MediaInfo sniff(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, 0, "\x89PNG\r\n\x1a\n")) return sniff_png(bytes);
    if (starts_with(bytes, 0, "\xff\xd8\xff")) return sniff_jpeg(bytes);
    if (starts_with(bytes, 0, "GIF87a") || starts_with(bytes, 0, "GIF89a")) return sniff_gif(bytes);
    if (starts_with(bytes, 0, "RIFF") && starts_with(bytes, 8, "WEBP")) return sniff_webp(bytes);
    if (starts_with(bytes, 0, "RIFF") && starts_with(bytes, 8, "AVI ")) return {MediaKind::Avi};
    if (starts_with(bytes, 0, "BM")) return sniff_bmp(bytes);
    if (starts_with(bytes, 4, "ftyp")) {
        return {starts_with(bytes, 8, "qt  ") ? MediaKind::QuickTime : MediaKind::Mp4};
    }
    if (starts_with(bytes, 0, "\x1a\x45\xdf\xa3")) return {sniff_matroska(bytes)};
    if (starts_with(bytes, 0, "OggS")) return {MediaKind::Ogg};
    // No signature matched: Unknown with 0 × 0.
    return {};
}

bool is_image(MediaKind kind) {
    switch (kind) {
        case MediaKind::Png:
        case MediaKind::Jpeg:
        case MediaKind::Gif:
        case MediaKind::Webp:
        case MediaKind::Bmp:
            return true;
        default:
            return false;
    }
}

bool is_video(MediaKind kind) {
    switch (kind) {
        case MediaKind::Mp4:
        case MediaKind::QuickTime:
        case MediaKind::Webm:
        case MediaKind::Matroska:
        case MediaKind::Avi:
        case MediaKind::Ogg:
            return true;
        default:
            return false;
    }
}

// Unknown breaks out to the shared fallback after the switch.
std::string_view mime_type(MediaKind kind) {
    switch (kind) {
        case MediaKind::Png:
            return "image/png";
        case MediaKind::Jpeg:
            return "image/jpeg";
        case MediaKind::Gif:
            return "image/gif";
        case MediaKind::Webp:
            return "image/webp";
        case MediaKind::Bmp:
            return "image/bmp";
        case MediaKind::Mp4:
            return "video/mp4";
        case MediaKind::QuickTime:
            return "video/quicktime";
        case MediaKind::Webm:
            return "video/webm";
        case MediaKind::Matroska:
            return "video/x-matroska";
        case MediaKind::Avi:
            return "video/x-msvideo";
        case MediaKind::Ogg:
            return "video/ogg";
        case MediaKind::Unknown:
            break;
    }
    return "application/octet-stream";
}

}  // namespace blobstore
