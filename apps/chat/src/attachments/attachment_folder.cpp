/*
 * Decides where shared files may come from. The folder is read from an environment variable, with
 * a fixed default, and a path qualifies only if, once fully resolved, it lies strictly below that
 * folder.
 */
#include "apps/chat/src/attachments/attachment_folder.h"

#include <algorithm>
#include <cstdlib>

namespace chat::attachments {
namespace fs = std::filesystem;

fs::path attachment_folder() {
    if (const char* folder = std::getenv("KIVO_CHAT_ATTACH_DIR")) return folder;
    return "/var/workspace";
}

bool is_inside(const fs::path& folder, const fs::path& path) {
    // Compares part by part: every part of the folder must match, and the path must have at least
    // one part left over.
    auto [folder_end, path_at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    if (folder_end != folder.end() || path_at == path.end()) return false;
    // "folder/" itself ends in one empty part; it is the folder, not inside it.
    return !path_at->empty();
}

bool resolves_inside(const fs::path& folder, const fs::path& path) {
    std::error_code ec;
    // A folder that does not exist or cannot be resolved makes every path count as outside.
    fs::path real_folder = fs::canonical(folder, ec);
    if (ec) return false;
    // Relative paths are made absolute first. weakly_canonical resolves symlinks and ".." in the
    // part that exists, so a file that does not exist yet can still be checked.
    fs::path real_path = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return !ec && is_inside(real_folder, real_path);
}

}  // namespace chat::attachments
