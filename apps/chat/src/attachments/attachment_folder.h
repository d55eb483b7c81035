#pragma once

// The attachment folder: the only place files are shared from. Paths that
// reach the importer from other programs are confined to it here.

#include <filesystem>

namespace chat::attachments {

// $KIVO_CHAT_ATTACH_DIR when set, else "/var/workspace".
std::filesystem::path attachment_folder();

// True when `path` lies strictly inside `folder`. Both must already be
// canonical (absolute, no symlinks, no "." or ".." parts).
bool is_inside(const std::filesystem::path& folder, const std::filesystem::path& path);

// True when `path`, with every symlink and ".." resolved, names something
// strictly inside `folder` (itself resolved the same way). Paths that cannot
// be resolved are not inside.
bool resolves_inside(const std::filesystem::path& folder, const std::filesystem::path& path);

}  // namespace chat::attachments
