#pragma once

// The local user's id and display name, computed once at start. The id is
// the sender of every media frame and the user of every call action:
//
//   1. "u_" + the first 8 bytes of the runtime identity's key in hex;
//   2. else the trimmed content of "peer-id" in the data directory, created
//      with "u_" + a random UUID (32 hex digits) when missing or empty
//      (content that could not be a frame's sender is skipped, not replaced);
//   3. else "u_" + the 64-bit FNV-1a hash of "login@host" in 16 hex digits,
//      or a random UUID when both login and host are empty.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/identity/identity.h"

namespace chat {

struct LocalIdentity {
    std::string user_id;
    std::string display_name;

    bool operator==(const LocalIdentity&) const = default;
};

// Everything the derivation reads, so each step can be exercised alone.
struct LocalIdentityInputs {
    std::optional<runtime_identity::Identity> runtime;
    std::optional<std::filesystem::path> data_dir;
    std::function<std::optional<std::string>(const char* name)> env;
    std::filesystem::path hostname_file = "/etc/hostname";
};

LocalIdentity derive_local_identity(const LocalIdentityInputs& inputs);

// The real inputs: the runtime identity if it loads, the process
// environment and /etc/hostname.
LocalIdentity load_local_identity(std::optional<std::filesystem::path> data_dir);

// "u_" + a random version-4 UUID as 32 lower-case hex digits.
std::string random_user_id();

std::uint64_t fnv1a_64(std::string_view text);

}  // namespace chat
