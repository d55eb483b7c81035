/*
 * Opens the workspace document for the app and works out which stored blobs it still needs.
 * open_persistence resolves the chat data directory and opens workspace_file_name inside it
 * through the migrating open, or uses the plain open when no directory resolves. referenced_blobs
 * walks every channel's message list and collects non-empty attachment blob ids. reclaim_blobs
 * passes that set to the blob store's eviction.
 */
#include "apps/chat/src/doc/storage.h"

#include <filesystem>

#include "apps/chat/src/doc/fields.h"

namespace chat {

kivo_persist::OpenResult open_persistence(const kivo_persist::AppInfo& app, kivo_persist::Access access) {
    return open_persistence(app, access, current_data_dir_lookups());
}

kivo_persist::OpenResult open_persistence(const kivo_persist::AppInfo& app, kivo_persist::Access access,
                                          const DataDirLookups& lookups) {
    auto dir = resolve_chat_data_dir(lookups);
    // Without a directory the plain open is used; the tests show that store then has no path.
    if (!dir) return kivo_persist::open(app, access);
    return kivo_persist::open_migrating(app, access,
                                        (std::filesystem::path(*dir) / workspace_file_name).string());
}

kivo::Result<std::unordered_set<std::string>> referenced_blobs(crdt::Document& doc) {
    // Fails before reading anything when the document is incomplete, so a partial set of ids never
    // reaches eviction.
    if (auto whole = doc.check_whole(); !whole) return kivo::fail(whole.error().message);
    std::unordered_set<std::string> ids;
    auto messages = get_map(doc, ObjId::root(), "messages");
    // With no messages map, no message references a blob, so the result is an empty set.
    if (!messages) return ids;
    auto channels = doc.keys(*messages);
    if (!channels) return kivo::fail(channels.error().message);
    for (const auto& channel : *channels) {
        auto list = get_list(doc, *messages, channel);
        // A missing list or a non-map item is passed over rather than failing the whole walk.
        if (!list) continue;
        std::size_t length = list_length(doc, *list);
        for (std::size_t i = 0; i < length; ++i) {
            auto message = get_map_at(doc, *list, i);
            if (!message) continue;
            auto attachment = get_map(doc, *message, "attachment");
            if (!attachment) continue;
            // A blob value that is empty or is not a string is not treated as an id.
            if (auto blob = get_string(doc, *attachment, "blob"); blob && !blob->empty()) ids.insert(*blob);
        }
    }
    return ids;
}

kivo::Result<blobstore::EvictReport> reclaim_blobs(crdt::Document& doc, blobstore::FsBlobStore& blobs) {
    auto referenced = referenced_blobs(doc);
    if (!referenced) return kivo::fail(referenced.error().message);
    return blobs.evict_unreferenced(*referenced);
}

}  // namespace chat
