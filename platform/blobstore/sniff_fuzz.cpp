// Feeds arbitrary bytes to sniff: it must never read out of bounds, and its
// answer must keep its own invariant (both sides known or both zero).
#include <cstdlib>

#include "platform/blobstore/sniff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    blobstore::MediaInfo info = blobstore::sniff({data, size});
    if ((info.width == 0) != (info.height == 0)) std::abort();
    if (info.width != 0 && !blobstore::is_image(info.kind)) std::abort();
    return 0;
}
