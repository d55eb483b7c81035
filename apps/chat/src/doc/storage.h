#pragma once

// Opening the workspace document: the persistence callback of the launch
// record, and the file's name.

#include <string>

#include "apps/chat/src/doc/data_dir.h"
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

}  // namespace chat
