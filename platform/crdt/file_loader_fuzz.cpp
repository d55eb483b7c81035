// Hostile bytes as a document file: loading must fail cleanly or yield a
// document whose every part can be read (objects decoded on demand included)
// and that saves and loads again; a document found whole must keep its
// history and heads through that.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/crdt/file.h"

namespace {

// Reads everything reachable from `obj`; false when some part is missing.
bool walk(const crdt::Document& doc, const crdt::ObjId& obj) {
    auto type = doc.object_type(obj);
    if (!type) return false;
    if (*type == crdt::ObjType::Text) return doc.text(obj).has_value() && doc.text_view(obj).has_value();
    std::vector<crdt::Value> children;
    if (*type == crdt::ObjType::List) {
        auto values = doc.values(obj);
        if (!values) return false;
        children = std::move(*values);
    } else {
        auto keys = doc.keys(obj);
        if (!keys) return false;
        for (const auto& k : *keys) {
            auto all = doc.get_all(obj, k);
            if (!all || !doc.view(obj, k)) return false;
            children.insert(children.end(), all->begin(), all->end());
        }
    }
    bool whole = true;
    for (const auto& v : children)
        if (v.is_object() && !walk(doc, v.id)) whole = false;
    return whole;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = crdt::parse_document_file({data, size}, "fuzz");
    if (!doc) return 0;
    bool whole = walk(*doc, crdt::ObjId::root());
    auto heads = doc->heads();
    auto count = doc->change_count();
    whole = whole && doc->changes_since(std::vector<crdt::Hash>{}).size() == count;
    auto image = crdt::encode_document_file(*doc);
    auto again = crdt::parse_document_file(image, "again");
    if (!again) {
        if (whole) std::abort();
        return 0;
    }
    bool whole_again = walk(*again, crdt::ObjId::root());
    if (whole && (!whole_again || again->heads() != heads || again->change_count() != count)) std::abort();
    return 0;
}
