// Decodes arbitrary bytes as a media frame; whatever decodes must encode back
// to exactly the same bytes.

#include <cstdlib>

#include "apps/chat/src/media/media_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto frame = chat::decode_media_frame(std::span(data, size));
    if (!frame) return 0;
    auto encoded = chat::encode_media_frame(*frame);
    if (!encoded || encoded->size() != size || !std::equal(encoded->begin(), encoded->end(), data))
        std::abort();
    return 0;
}
