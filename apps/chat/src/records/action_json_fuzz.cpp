// Hostile text into the action and operation decoders: they must return an
// error value or a record that encodes and decodes back to itself.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "apps/chat/src/records/action_json.h"

namespace {

template <typename Record, typename Decode, typename Encode>
void check_round_trip(std::string_view text, Decode decode, Encode encode) {
    auto decoded = decode(text);
    if (!decoded) {
        if (decoded.error().message.empty()) std::abort();
        return;
    }
    auto again = decode(encode(*decoded));
    if (!again || !(*again == *decoded)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    check_round_trip<chat::ChatAction>(text, chat::decode_action, chat::encode_action);
    check_round_trip<chat::ChatOperation>(text, chat::decode_operation, chat::encode_operation);
    return 0;
}
