// Reads of whole maps and lists that copy nothing.

#include "platform/crdt/document.h"
#include "platform/crdt/document_state.h"

namespace crdt {

namespace {

// A negative `object` marks a scalar; the view then points at the stored scalar instead of copying
// it, so it stays valid only while that entry lives in the state.
ValueView view_of(const DocumentState& s, std::int8_t object, std::uint32_t actor, std::uint64_t counter,
                  std::uint32_t slot, const Scalar& scalar) {
    ValueView v;
    if (object >= 0) {
        v.object = static_cast<ObjType>(object);
        v.id = s.make_id(actor, counter, slot);
    } else {
        v.scalar = &scalar;
    }
    return v;
}

}  // namespace

kivo::Status Document::map_views(const ObjId& map, std::vector<EntryView>& out) const {
    // Cleared first, so a failed lookup leaves `out` empty.
    out.clear();
    auto o = m_state->object_of(map, ObjType::Map);
    if (!o) return kivo::fail(o.error().message);
    const auto& e = (*o)->entries;
    const auto& s = *m_state;
    // Entries of one key sit together, the winner last.
    for (std::size_t i = 0; i < e.size(); ++i) {
        // Skip an entry whose successor has the same key, so only the last of each run is pushed;
        // for keys [ann, ann, zoe] this emits e[1] and e[2].
        if (i + 1 < e.size() && e[i + 1].key == e[i].key) continue;
        const MapEntry& w = e[i];
        out.push_back({s.key_names[w.key], view_of(s, w.object, w.actor, w.counter, w.slot, w.scalar)});
    }
    return {};
}

kivo::Status Document::list_views(const ObjId& list, std::vector<ValueView>& out) const {
    out.clear();
    auto o = m_state->object_of(list, ObjType::List);
    if (!o) return kivo::fail(o.error().message);
    out.reserve((*o)->visible());
    const auto& s = *m_state;
    // Each node holds a run of `count` items whose counters follow on from the node's, so a node
    // at counter 10 with count 3 yields ids 10, 11 and 12.
    for (SeqNode* n = (*o)->first(); n; n = Sequence::next(n)) {
        if (n->deleted) continue;
        for (std::uint32_t i = 0; i < n->count; ++i) {
            const ListItem& item = n->items[i];
            out.push_back(view_of(s, item.object, n->actor, n->counter + i, item.slot, item.scalar));
        }
    }
    return {};
}

}  // namespace crdt
