// Feeds arbitrary bytes to the image decoders. Every input must end as an
// image within the limits or a failure text; the sanitizers catch the rest.
// Each of the five magic prefixes is tried too, so mutations reach every
// decoder from the first run.

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/ui/image_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const magics[] = {"",       "\x89PNG\r\n\x1a\n", "\xff\xd8\xff",
                                         "GIF89a", "RIFF\0\0\0\0WEBP",  "BM"};
    static const size_t magic_sizes[] = {0, 8, 3, 6, 12, 2};
    // Small limits keep each run fast while still exercising the checks;
    // every other input is decoded to a small size shown, within a budget.
    kivo_ui::DecodeBudget budget(8u << 20);
    kivo_ui::DecodeLimits limits{2048, 1u << 20};
    limits.budget = &budget;
    size_t which = size ? data[0] % 6 : 0;
    if (size && (data[0] / 6) % 2) {
        limits.shown_width = 40;
        limits.shown_height = 30;
    }
    std::vector<uint8_t> input(magics[which], magics[which] + magic_sizes[which]);
    if (size > 1) input.insert(input.end(), data + 1, data + size);
    auto image = kivo_ui::decode_image(input, limits);
    if (image.has_value()) {
        if (image->width <= 0 || image->height <= 0 || image->width > 2048 || image->height > 2048 ||
            image->pixels.size() != size_t(image->width) * size_t(image->height))
            __builtin_trap();
    }
    if (budget.in_use() != 0) __builtin_trap();
    return 0;
}
