#pragma once

// Where an instance's control socket lives: one socket per data directory,
// in a folder of the user's runtime directory that only the user can enter.

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace chat::control {

// "<runtime>/kivo-chat": the folder of every instance's socket.
std::string socket_folder(std::string_view runtime_dir);

// "<runtime>/kivo-chat/<16 hex digits>.sock", the digits a hash of the data
// directory, so two instances with different data directories never meet
// and a client finds its instance by the same rule. An instance without a
// data directory (an in-memory document) hashes the empty text.
std::string socket_path(std::string_view runtime_dir, std::string_view data_dir);

// $XDG_RUNTIME_DIR when it is an absolute path, else nothing.
std::optional<std::string> runtime_dir();

// The socket path of this process's data directory (the data directory
// rule of the workspace document); fails without a runtime directory or
// when the path is too long for a Unix socket address.
kivo::Result<std::string> current_socket_path();

// Creates the socket folder with mode 0700 when it is missing; an existing
// one must be a real directory (not a link) owned by this user and closed
// to everyone else, otherwise another user could watch or replace sockets.
kivo::Status prepare_socket_folder(std::string_view folder);

}  // namespace chat::control
