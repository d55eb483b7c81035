// Hostile bytes as changes from a peer, applied to a small document that has
// a map, a list and a text: they must be refused or applied, never crash, and
// a document that accepted them must still save and load.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/crdt/document.h"

namespace {

crdt::Document base() {
    crdt::ActorId actor{};
    actor[0] = 1;
    crdt::Document doc(actor);
    auto root = crdt::ObjId::root();
    (void)doc.put(root, "k", std::string("v"));
    auto list = *doc.put_object(root, "l", crdt::ObjType::List);
    (void)doc.insert(list, 0, std::int64_t{1});
    (void)doc.insert(list, 1, std::int64_t{2});
    auto text = *doc.put_object(root, "t", crdt::ObjType::Text);
    (void)doc.splice_text(text, 0, 0, "héllo");
    doc.commit(std::string(), 0);
    return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    crdt::Document doc = base();
    (void)doc.apply_encoded_changes({data, size});
    // A raw single change as well as a length-prefixed list.
    auto one = crdt::Change::decode({data, size});
    if (one) (void)doc.apply_changes({*one});
    auto loaded = crdt::Document::load(doc.save());
    if (!loaded || loaded->heads() != doc.heads()) std::abort();
    return 0;
}
