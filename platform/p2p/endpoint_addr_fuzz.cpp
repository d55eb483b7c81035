// Parses arbitrary text as an endpoint address; whatever parses must print
// and parse back to the same address.

#include <cstdlib>

#include "platform/p2p/endpoint_addr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto addr = kivo::p2p::parse_endpoint_addr(text);
    if (!addr) return 0;
    auto again = kivo::p2p::parse_endpoint_addr(kivo::p2p::to_json(*addr));
    if (!again || !(*again == *addr)) std::abort();
    return 0;
}
