// Feeds arbitrary bytes to the record reader in pieces whose sizes come from
// the input itself, and decodes every record it yields.

#include <cstdlib>

#include "apps/chat/src/media/media_frame.h"
#include "apps/chat/src/media/record_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t piece = 1 + data[0] % 64;
    chat::RecordReader reader;
    std::size_t delivered = 0;
    for (std::size_t at = 1; at < size; at += piece) {
        reader.feed(std::span(data + at, std::min(piece, size - at)));
        for (;;) {
            auto record = reader.next();
            if (!record)
                return 0;
            if (!record->has_value())
                break;
            if ((*record)->empty() || (*record)->size() > chat::kMaxEncodedFrameBytes)
                std::abort();
            delivered += (*record)->size();
            (void)chat::decode_media_frame(**record);
        }
    }
    if (delivered + reader.buffered() > size)
        std::abort();
    return 0;
}
