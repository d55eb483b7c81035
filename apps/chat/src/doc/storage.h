#pragma once

// Opening the workspace document: the persistence callback of the launch
// record, and the file's name.

#include <string>
#include <unordered_set>

#include "apps/chat/src/doc/data_dir.h"
#include "platform/blobstore/fs_blob_store.h"
#include "platform/crdt/file.h"
#include "platform/persist/store.h"

namespace chat {

// "workspace." followed by the document file format's extension.
inline const std::string workspace_file_name = std::string("workspace.") + std::string(crdt::file_extension);

// The persistence callback: resolves the data directory and opens the
// document there through open_migrating, or through open when there is no
// directory. Returns the toolkit's result unchanged.
kivo_persist::OpenResult open_persistence(const kivo_persist::AppInfo& app, kivo_persist::Access access);
kivo_persist::OpenResult open_persistence(const kivo_persist::AppInfo& app, kivo_persist::Access access,
                                          const DataDirLookups& lookups);

// The blob ids that messages of the document still carry as attachments;
// fails when part of the document cannot be read, because a blob missing
// from an incomplete answer would look unreferenced.
kivo::Result<std::unordered_set<std::string>> referenced_blobs(crdt::Document& doc);

// Removes from `blobs` what no message references any more (attachments of
// deleted messages) and leftovers of interrupted blob writes, once they are
// older than the store's grace period. Only a writer of the workspace may
// call it: a view-only window sees no reason to keep anything.
kivo::Result<blobstore::EvictReport> reclaim_blobs(crdt::Document& doc, blobstore::FsBlobStore& blobs);

}  // namespace chat
