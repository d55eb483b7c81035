/*
 * Turns the document's change history into the names of the sections and entries it touched. It
 * keeps a map from each object id to the section and entry the object lies under, built on demand
 * by walking the whole tree from the root. take reads each change since the last look, resolves
 * every operation's object through that map, records objects that MakeObject or InsertObject
 * create, and then collapses the names. skip moves the counter forward and drops the map, so the
 * next take rebuilds it.
 */
#include "apps/chat/src/control/change_tracker.h"

#include <algorithm>
#include <set>

namespace chat::control {

namespace {

// For example ("messages", "c_crit") gives "messages:c_crit" and ("users", "") gives "users".
std::string name_of(const std::string& section, const std::string& entry) {
    return entry.empty() ? section : section + ":" + entry;
}

// Only these actions carry a map key that can name a section or entry; list operations keep the
// place of their list.
bool is_map_op(crdt::OpAction action) {
    return action == crdt::OpAction::Put || action == crdt::OpAction::MakeObject ||
           action == crdt::OpAction::DeleteKey;
}

}  // namespace

// Starts unindexed; the first take that finds changes walks the tree.
ChangeTracker::ChangeTracker(Document& doc) : m_seen(doc.change_count()) {}

void ChangeTracker::skip(Document& doc) {
    m_seen = doc.change_count();
    m_places.clear();
    m_indexed = false;
}

void ChangeTracker::index_below(const Document& doc, const ObjId& obj, crdt::ObjType type,
                                const Place& place) {
    if (type == crdt::ObjType::Map) {
        std::vector<crdt::EntryView> entries;
        if (!doc.map_views(obj, entries)) return;
        // Copy the ids first: the views are only valid until the next read.
        std::vector<std::pair<ObjId, crdt::ObjType>> children;
        std::vector<std::string> keys;
        for (auto const& e : entries) {
            if (!e.value.object) continue;
            children.emplace_back(e.value.id, *e.value.object);
            keys.emplace_back(e.key);
        }
        for (std::size_t i = 0; i < children.size(); ++i) {
            Place child = place;
            // Root keys name sections and section keys name entries. Deeper keys leave the place
            // unchanged, so everything below "messages:c_crit" maps to that place.
            if (place.section.empty()) {
                child.section = keys[i];
            } else if (place.entry.empty()) {
                child.entry = keys[i];
            }
            m_places[children[i].first] = child;
            index_below(doc, children[i].first, children[i].second, child);
        }
    } else if (type == crdt::ObjType::List) {
        std::vector<crdt::ValueView> values;
        if (!doc.list_views(obj, values)) return;
        std::vector<std::pair<ObjId, crdt::ObjType>> children;
        for (auto const& v : values)
            if (v.object) children.emplace_back(v.id, *v.object);
        // List elements inherit the list's place, since lists carry no key.
        for (auto const& [id, child_type] : children) {
            m_places[id] = place;
            index_below(doc, id, child_type, place);
        }
    }
}

void ChangeTracker::index(const Document& doc) {
    m_places.clear();
    // The root's place is empty; a keyed operation on the root fills in the section from its key.
    m_places[ObjId::root()] = Place{};
    index_below(doc, ObjId::root(), crdt::ObjType::Map, Place{});
    m_indexed = true;
}

std::vector<std::string> ChangeTracker::take(Document& doc) {
    std::size_t const count = doc.change_count();
    if (count == m_seen) return {};
    // The index describes the document at m_seen; build it before reading
    // the new changes only when there is none yet, since the walk sees the
    // new objects too and the changes then merely confirm them.
    if (!m_indexed) index(doc);
    std::set<std::string> names;
    for (std::size_t i = m_seen; i < count; ++i) {
        auto change = doc.change_at(i);
        // When a change cannot be read, its objects are unknown, so the whole document is named.
        if (!change) {
            names.insert("document");
            continue;
        }
        std::uint64_t counter = change->start_op;
        for (auto const& op : change->ops) {
            // Each op's id is the change's start counter plus the widths of the ops before it. For
            // example, start_op 10 with widths 1 and 1 gives counters 10 and 11 under this actor.
            ObjId const id{counter, change->actor};
            counter += op.width();
            auto found = m_places.find(op.obj);
            // An object missing from the index falls back to naming the whole document.
            if (found == m_places.end()) {
                names.insert("document");
                continue;
            }
            Place place = found->second;
            bool const keyed = is_map_op(op.action);
            if (place.section.empty()) {
                if (keyed) place.section = op.key;
            } else if (place.entry.empty() && keyed) {
                place.entry = op.key;
            }
            names.insert(place.section.empty() ? "document" : name_of(place.section, place.entry));
            // Recording new objects lets later ops resolve them, for example a channel list
            // created and written in the same batch.
            if (op.action == crdt::OpAction::MakeObject || op.action == crdt::OpAction::InsertObject)
                m_places[id] = place;
        }
    }
    m_seen = count;
    // A section made on the way to its first entry is named by that entry.
    std::vector<std::string> out;
    // A bare section is dropped when the next name in sorted order begins with it and a colon. For
    // example {"channels", "channels:c"} gives only "channels:c".
    for (auto const& name : names) {
        auto next = names.upper_bound(name);
        bool const has_entry = next != names.end() && next->rfind(name + ":", 0) == 0;
        if (!has_entry) out.push_back(name);
    }
    return out;
}

}  // namespace chat::control
