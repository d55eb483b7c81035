#pragma once

// Decoders for PNG, JPEG, GIF (first frame), WebP (first frame) and BMP into
// premultiplied ARGB32 pixels, the canvas's own format. Any input is safe:
// malformed or hostile bytes end as a failure text, never a crash, and images
// over the limits are refused before their pixels are allocated.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace kivo_ui {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // premultiplied ARGB32, row after row, no padding

    size_t bytes() const { return pixels.size() * sizeof(uint32_t); }
    int stride() const { return width * 4; }
    bool operator==(const Image&) const = default;
};

struct DecodeLimits {
    uint32_t max_side = 16384;
    uint64_t max_pixels = 64'000'000;
};

enum class ImageFormat { Unknown, Png, Jpeg, Gif, Webp, Bmp };

ImageFormat sniff_image(std::span<const uint8_t> bytes);
kivo::Result<Image> decode_image(std::span<const uint8_t> bytes, const DecodeLimits& limits = {});

// Straight (unpremultiplied) BGRA bytes in place to premultiplied ARGB32 words.
void premultiply(std::vector<uint32_t>& pixels);

}  // namespace kivo_ui
