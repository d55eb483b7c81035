#pragma once

// Where the chat's data lives: the workspace document and the blobs folder.
// The one place that knows the rule.

#include <filesystem>
#include <optional>
#include <string>

namespace chat {

// The inputs of the data directory rule, gathered from the environment.
struct DataDirLookups {
    std::optional<std::string> env;       // KIVO_CHAT_DATA, when set (even to "")
    std::optional<std::string> data_dir;  // the per-user data directory
    std::optional<std::string> home;      // the home directory
};

// KIVO_CHAT_DATA as it is; else <data_dir>/kivo-chat; else
// <home>/.local/share/kivo-chat; else nothing.
std::optional<std::string> resolve_chat_data_dir(const DataDirLookups& lookups);

// The platform lookups: $XDG_DATA_HOME when it is an absolute path, else
// <home>/.local/share; the home directory is $HOME or the password entry's.
std::optional<std::string> data_dir();
std::optional<std::string> home();
DataDirLookups current_data_dir_lookups();

// The rule applied to this process's environment.
std::optional<std::string> chat_data_dir();

// The blob store's folder: "blobs" in the data directory, or empty when there
// is none (the store then refuses every write).
std::filesystem::path blobs_dir(const std::optional<std::string>& data_dir);

}  // namespace chat
