/*
 * Decides whether a document already holds chat history. It looks for a root "messages" map and
 * returns true as soon as any entry under it is a list with at least one element; missing or
 * mistyped objects count as no history.
 */
#include "apps/chat/src/service/join_rules.h"

namespace chat::service {

bool has_history_of_its_own(const crdt::Document& doc) {
    auto messages = doc.get(crdt::ObjId::root(), "messages");
    if (!messages || !*messages || !(*messages)->is_object(crdt::ObjType::Map)) return false;
    auto channels = doc.keys((*messages)->id);
    if (!channels) return false;
    for (const auto& channel : *channels) {
        auto list = doc.get((*messages)->id, channel);
        // Entries that are not lists are skipped, not treated as history.
        if (!list || !*list || !(*list)->is_object(crdt::ObjType::List)) continue;
        auto length = doc.length((*list)->id);
        if (length && *length > 0) return true;
    }
    return false;
}

}  // namespace chat::service
