#pragma once

// The user's long-lived identity on this machine: a 32-byte key and a
// display name, kept in a file only the user may read.
//
// File: $XDG_CONFIG_HOME/kivo/identity.json, or ~/.config/kivo/identity.json
// when XDG_CONFIG_HOME is unset or not absolute. Mode 0600. Content:
//
//   {"secret_key":"<64 lower-case hex digits>","name":"Ada Lovelace"}
//
// `secret_key` is an Ed25519 seed. Loading hands out the matching public
// key, never the seed, so ids derived from the key reveal nothing secret.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace runtime_identity {

struct Identity {
    std::array<std::uint8_t, 32> key{};  // Ed25519 public key
    std::string name;

    bool operator==(const Identity&) const = default;
};

namespace unix {

// The identity file's location for this user; fails without a home.
kivo::Result<std::filesystem::path> default_path();

// Loads from default_path(). Missing, unreadable, readable by others, or
// malformed means the identity cannot be loaded.
kivo::Result<Identity> load();
kivo::Result<Identity> load_from(const std::filesystem::path& file);

// Replaces `file` with `text` atomically: a new temporary file beside it
// (mode 0600, a unique name, created exclusively, not through a symbolic
// link), fsynced, renamed over `file`, and the folder fsynced. A crash
// leaves the old file or the new one, never a partial one. Creates missing
// folders with mode 0700.
kivo::Status write_private_file(const std::filesystem::path& file, std::string_view text);

// Writes a new identity with a fresh secret key, mode 0600, replacing the
// file atomically. Creates the directory (mode 0700) when missing.
kivo::Result<Identity> create_at(const std::filesystem::path& file, const std::string& name);

}  // namespace unix
}  // namespace runtime_identity
