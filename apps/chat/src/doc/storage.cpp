#include "apps/chat/src/doc/storage.h"

#include <filesystem>

namespace chat {

kivo_persist::OpenResult open_persistence(const kivo_persist::AppInfo& app, kivo_persist::Access access) {
    return open_persistence(app, access, current_data_dir_lookups());
}

kivo_persist::OpenResult open_persistence(const kivo_persist::AppInfo& app, kivo_persist::Access access,
                                          const DataDirLookups& lookups) {
    auto dir = resolve_chat_data_dir(lookups);
    if (!dir) return kivo_persist::open(app, access);
    return kivo_persist::open_migrating(app, access,
                                        (std::filesystem::path(*dir) / workspace_file_name).string());
}

}  // namespace chat
