// Feeds arbitrary bytes to the record reader in pieces whose sizes come from
// the input itself, decodes every record it yields, and (when the first
// byte's top bit is set) completes partial records itself the way a caller
// with a direct read does: by taking the missing bytes off the input.

#include <cstdlib>

#include "apps/chat/src/media/media_frame.h"
#include "apps/chat/src/media/record_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const bool take_partials = (data[0] & 0x80) != 0;
    chat::RecordReader reader;
    std::size_t delivered = 0;
    for (std::size_t at = 1; at < size;) {
        const std::size_t length = std::min(piece, size - at);
        reader.feed(std::span(data + at, length));
        at += length;
        for (;;) {
            auto record = reader.next();
            if (!record) return 0;
            if (!record->has_value()) break;
            if ((*record)->empty() || (*record)->size() > chat::max_encoded_frame_bytes) std::abort();
            delivered += (*record)->size();
            (void)chat::decode_media_frame(**record);
        }
        if (!take_partials) continue;
        if (auto partial = reader.take_partial(1)) {
            if (partial->missing == 0 ||
                partial->head.size() + partial->missing > chat::max_encoded_frame_bytes)
                std::abort();
            const std::size_t rest = std::min(partial->missing, size - at);
            partial->head.insert(partial->head.end(), data + at, data + at + rest);
            at += rest;
            delivered += partial->head.size();
            if (reader.buffered() != 0) std::abort();
        }
    }
    if (delivered + reader.buffered() > size) std::abort();
    return 0;
}
