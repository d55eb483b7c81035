/*
 * Works out the chat's data directory from the environment. Three candidates are gathered into
 * DataDirLookups: the KIVO_CHAT_DATA variable, the per-user data directory and the home directory.
 * resolve_chat_data_dir takes the first one present, and chat_data_dir runs the lookups and the
 * rule together for the running process.
 */
#include "apps/chat/src/doc/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace chat {

namespace {

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::string join(const std::string& a, const std::string& b) {
    return (std::filesystem::path(a) / b).string();
}

}  // namespace

std::optional<std::string> resolve_chat_data_dir(const DataDirLookups& lookups) {
    // Only presence is tested, so a variable set to "" is returned as "".
    if (lookups.env) return *lookups.env;
    if (lookups.data_dir) return join(*lookups.data_dir, "kivo-chat");
    if (lookups.home) return join(join(*lookups.home, ".local/share"), "kivo-chat");
    return std::nullopt;
}

std::optional<std::string> home() {
    auto h = env("HOME");
    if (h && !h->empty()) return h;
    // When HOME is unset or empty, the password entry of the current user is used; an empty pw_dir
    // counts as none.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return std::string(pw->pw_dir);
    return std::nullopt;
}

std::optional<std::string> data_dir() {
    auto xdg = env("XDG_DATA_HOME");
    // A relative value such as "data" is ignored in favour of HOME/.local/share.
    if (xdg && !xdg->empty() && (*xdg)[0] == '/') return xdg;
    auto h = env("HOME");
    if (h && !h->empty()) return join(*h, ".local/share");
    return std::nullopt;
}

DataDirLookups current_data_dir_lookups() {
    return {env("KIVO_CHAT_DATA"), data_dir(), home()};
}

std::optional<std::string> chat_data_dir() {
    return resolve_chat_data_dir(current_data_dir_lookups());
}

std::filesystem::path blobs_dir(const std::optional<std::string>& data_dir) {
    // Without a data directory the result is the empty path.
    if (!data_dir) return {};
    return std::filesystem::path(*data_dir) / "blobs";
}

}  // namespace chat
