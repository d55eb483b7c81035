#pragma once

// Synthetic RGBA frames for the tests and benchmarks: a colour gradient with
// a box that moves with the frame number, so consecutive frames differ a
// little, as camera and screen pictures do.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/ui/image_codec.h"

namespace kivo_callstream::testing {

inline std::vector<std::uint8_t> moving_box_frame(int width, int height, int frame) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    const int box = height / 4;
    const int bx = (frame * 7) % (width - box);
    const int by = (frame * 3) % (height - box);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            const bool in_box = x >= bx && x < bx + box && y >= by && y < by + box;
            p[0] = in_box ? 230 : static_cast<std::uint8_t>(x * 255 / width);
            p[1] = in_box ? 30 : static_cast<std::uint8_t>(y * 255 / height);
            p[2] = in_box ? 40 : static_cast<std::uint8_t>(128 + 64 * std::sin(x * 0.02));
            p[3] = 255;
        }
    }
    return rgba;
}

// Mean absolute difference per colour channel between an RGBA frame and a
// decoded ARGB32 picture of the same size; 255 when the sizes differ.
inline double mean_difference(const std::vector<std::uint8_t>& rgba, const kivo_ui::Image& picture, int width,
                              int height) {
    if (picture.width != width || picture.height != height) return 255;
    double total = 0;
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        const std::uint32_t px = picture.pixels[i];
        total += std::abs(int(rgba[i * 4 + 0]) - int((px >> 16) & 0xff));
        total += std::abs(int(rgba[i * 4 + 1]) - int((px >> 8) & 0xff));
        total += std::abs(int(rgba[i * 4 + 2]) - int(px & 0xff));
    }
    return total / (picture.pixels.size() * 3.0);
}

}  // namespace kivo_callstream::testing
