// Hostile bytes as a document file: loading must fail cleanly or yield a
// document whose every part can be read (objects decoded on demand included)
// and that saves and loads again; a document found whole must keep its
// history and heads through that.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/crdt/file.h"
#include "platform/crdt/fuzz/walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = crdt::parse_document_file({data, size}, "fuzz");
    if (!doc) return 0;
    bool whole = crdt::fuzz::walk(*doc, crdt::ObjId::root());
    auto heads = doc->heads();
    auto count = doc->change_count();
    whole = whole && doc->changes_since(std::vector<crdt::Hash>{}).size() == count;
    auto image = crdt::encode_document_file(*doc);
    auto again = crdt::parse_document_file(image, "again");
    if (!again) {
        if (whole) std::abort();
        return 0;
    }
    bool whole_again = crdt::fuzz::walk(*again, crdt::ObjId::root());
    if (whole && (!whole_again || again->heads() != heads || again->change_count() != count)) std::abort();
    return 0;
}
