// Hostile bytes as a raw snapshot (in fuzzing builds its frames are stored
// uncompressed, so mutations reach the state and history decoders): loading
// must fail cleanly or yield a document whose every part can be read and
// whose history unpacks or fails cleanly; a document found whole must keep
// its heads and history through saving and loading again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/crdt/document.h"
#include "platform/crdt/fuzz/walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = crdt::Document::load({data, size});
    if (!doc) return 0;
    bool whole = crdt::fuzz::walk(*doc, crdt::ObjId::root());
    whole = doc->check_whole().has_value() && whole;
    auto heads = doc->heads();
    auto count = doc->change_count();
    auto again = crdt::Document::load(doc->save());
    if (!again) {
        if (whole) std::abort();
        return 0;
    }
    if (whole && (!crdt::fuzz::walk(*again, crdt::ObjId::root()) || again->heads() != heads ||
                  again->change_count() != count))
        std::abort();
    return 0;
}
