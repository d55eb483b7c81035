// Addresses come from other programs: parsing any bytes must either fail
// or yield an address that encodes back to exactly the input.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/actions/action_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view const text(reinterpret_cast<const char*>(data), size);
    if (auto parsed = kivo_actions::ActionAddress::parse(text); parsed && parsed->encode() != text)
        std::abort();
    if (auto parsed = kivo_actions::ResourceAddress::parse(text); parsed && parsed->encode() != text)
        std::abort();
    return 0;
}
