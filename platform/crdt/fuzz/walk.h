#pragma once

// What the fuzz targets do with a document that decoded: read every part of
// it, objects decoded on demand included.

#include "platform/crdt/document.h"

namespace crdt::fuzz {

// Reads everything reachable from `obj`; false when some part is missing.
inline bool walk(const Document& doc, const ObjId& obj) {
    auto type = doc.object_type(obj);
    if (!type) return false;
    if (*type == ObjType::Text) return doc.text(obj).has_value() && doc.text_view(obj).has_value();
    std::vector<Value> children;
    if (*type == ObjType::List) {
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

}  // namespace crdt::fuzz
