#pragma once

// Names what changed in the workspace document between two looks, at the
// grain a client re-reads: a root section ("users", "read", "seeded") or one
// entry of it ("messages:c_crit" for a channel's messages, "channels:c_crit",
// "voice:c_huddle", "drafts:c_crit"). Local writes and merged changes are
// named alike, because both are read from the change history.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "apps/chat/src/doc/fields.h"

namespace chat::control {

class ChangeTracker {
public:
    // Starts from the document as it is now.
    explicit ChangeTracker(Document& doc);

    // The names of what changed since the previous call (or the start),
    // sorted and unique; empty when nothing did.
    std::vector<std::string> take(Document& doc);

    // Moves the start to now without naming anything, and forgets the
    // object index: used while nobody listens, so that nothing is spent.
    void skip(Document& doc);

private:
    struct Place {
        std::string section;
        std::string entry;  // empty for the section object itself
    };

    void index(const Document& doc);
    void index_below(const Document& doc, const ObjId& obj, crdt::ObjType type, const Place& place);

    std::unordered_map<ObjId, Place> m_places;
    std::size_t m_seen = 0;
    bool m_indexed = false;
};

}  // namespace chat::control
