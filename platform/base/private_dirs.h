#pragma once

// Creating folders that hold the user's own data (the workspace, its
// attachments, the peer id): only the owner may enter them, and each new
// folder is made durable by syncing the folder that holds it, so that a
// file written into it and synced does not vanish with its folder after a
// power cut.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/base/result.h"

namespace kivo {

// Creates `dir` and its missing parents with mode 0700; folders that exist
// are left as they are.
inline Status make_private_dirs(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return fail(dir.string() + ": not a folder");
    }
    if (errno != ENOENT) return fail(dir.string() + ": " + std::strerror(errno));
    auto parent = dir.parent_path();
    if (parent != dir) {
        if (auto made = make_private_dirs(parent); !made) return made;
    }
    if (::mkdir(dir.c_str(), 0700) != 0) {
        if (errno == EEXIST) return {};
        return fail(dir.string() + ": " + std::strerror(errno));
    }
    int fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(parent.string() + ": " + std::strerror(errno));
    int rc = ::fsync(fd);
    int error = errno;
    ::close(fd);
    if (rc != 0) return fail(parent.string() + ": " + std::strerror(error));
    return {};
}

}  // namespace kivo
