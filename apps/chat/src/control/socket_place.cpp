/*
 * Works out where a chat instance's control socket goes and vets the folder that holds it.
 * current_socket_path reads XDG_RUNTIME_DIR and the data directory, and socket_path names the
 * socket after a hash of that directory inside socket_folder. prepare_socket_folder creates or
 * checks that folder's type, owner and mode.
 */
#include "apps/chat/src/control/socket_place.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apps/chat/src/doc/data_dir.h"

namespace chat::control {

namespace {

// FNV-1a over the bytes, each XORed in before the multiply; the result depends only on the text,
// so every run maps one data directory to one name.
std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

}  // namespace

std::string socket_folder(std::string_view runtime_dir) {
    std::string folder(runtime_dir);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder + "/kivo-chat";
}

std::string socket_path(std::string_view runtime_dir, std::string_view data_dir) {
    char digits[17];
    // %016llx zero-pads to exactly 16 hex digits, so every socket file name is 21 characters with
    // ".sock".
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(fnv1a(data_dir)));
    return socket_folder(runtime_dir) + "/" + digits + ".sock";
}

std::optional<std::string> runtime_dir() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (!value || value[0] != '/') return std::nullopt;
    return std::string(value);
}

kivo::Result<std::string> current_socket_path() {
    auto runtime = runtime_dir();
    if (!runtime) return kivo::fail("XDG_RUNTIME_DIR is not set to an absolute path");
    auto data = resolve_chat_data_dir(current_data_dir_lookups());
    std::string path = socket_path(*runtime, data.value_or(""));
    // sun_path must also hold the terminating NUL, hence >= rather than >.
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        return kivo::fail("control socket path is too long: " + path);
    return path;
}

kivo::Status prepare_socket_folder(std::string_view folder) {
    std::string const path(folder);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return kivo::fail("cannot create " + path + ": " + std::strerror(errno));
    struct stat info {};
    // lstat, not stat, so a symbolic link is seen as a link and fails the directory check.
    if (::lstat(path.c_str(), &info) != 0)
        return kivo::fail("cannot inspect " + path + ": " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode)) return kivo::fail(path + " is not a directory");
    if (info.st_uid != ::getuid()) return kivo::fail(path + " belongs to another user");
    // Any group or other permission bit is refused, for example mode 0755.
    if ((info.st_mode & 0077) != 0) return kivo::fail(path + " is open to other users");
    return {};
}

}  // namespace chat::control
