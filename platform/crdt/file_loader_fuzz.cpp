// Hostile bytes as a document file: loading must fail cleanly or yield a
// document that can be read, saved and loaded again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/crdt/file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = crdt::parse_document_file({data, size}, "fuzz");
    if (!doc) return 0;
    auto keys = doc->keys(crdt::ObjId::root());
    (void)keys;
    auto image = crdt::encode_document_file(*doc);
    auto again = crdt::parse_document_file(image, "again");
    if (!again || again->heads() != doc->heads()) std::abort();
    return 0;
}
