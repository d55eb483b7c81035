/*
 * Scans the message lists of a workspace document for attachments whose blob is missing but whose
 * path starts with the demo scheme, and moves each such path into "blob". The scan first collects
 * candidates within the header's channel, message and path-length limits. It then writes at most
 * repair_max_fixes of them, so a large document is repaired a few entries per start.
 */
#include "apps/chat/src/doc/repair_demo_attachments.h"

#include <string>
#include <utility>
#include <vector>

#include "apps/chat/src/doc/fields.h"

namespace chat {

namespace {

// "blob" is absent or the empty string; anything else (another kind, a
// text) leaves the attachment alone.
bool blob_missing(const crdt::Document& doc, const ObjId& attachment) {
    auto v = doc.get(attachment, "blob");
    if (!v) return false;
    if (!*v) return true;
    auto s = (*v)->as_string();
    return s && s->empty();
}

}  // namespace

std::size_t repair_demo_attachments(crdt::Document& doc) {
    auto messages = get_map(doc, ObjId::root(), "messages");
    if (!messages) return 0;
    auto channels = doc.keys(*messages);
    if (!channels) return 0;

    std::vector<std::pair<ObjId, std::string>> found;
    std::size_t visited = 0;
    std::size_t channel_count = 0;
    for (const auto& channel : *channels) {
        // channel_count counts the channels entered, so the loop stops after 256 of them. It also
        // stops as soon as the shared message budget is used up.
        if (channel_count++ == repair_max_channels || visited == repair_max_messages) break;
        auto list = get_list(doc, *messages, channel);
        if (!list) continue;
        auto len = list_length(doc, *list);
        for (std::size_t i = 0; i < len && visited < repair_max_messages; ++i) {
            // Every list slot uses up budget, including slots that are not maps or have no
            // attachment.
            ++visited;
            auto message = get_map_at(doc, *list, i);
            if (!message) continue;
            auto attachment = get_map(doc, *message, "attachment");
            if (!attachment || !blob_missing(doc, *attachment)) continue;
            auto path = get_string(doc, *attachment, "path");
            if (path && path->size() <= repair_max_path_bytes && path->starts_with("kivo-demo://"))
                found.emplace_back(*attachment, std::move(*path));
        }
    }
    // Writes start only after the scan ends. For each candidate the path string becomes "blob" and
    // "path" is deleted, so the blob is no longer empty and a later pass skips that attachment.
    std::size_t fixed = 0;
    for (auto& [attachment, path] : found) {
        if (fixed == repair_max_fixes) break;
        put_string(doc, attachment, "blob", path);
        delete_key(doc, attachment, "path");
        ++fixed;
    }
    return fixed;
}

}  // namespace chat
