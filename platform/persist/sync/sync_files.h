#pragma once

// What the sync service keeps in the data directory beside the document:
//
//   sync-key          this machine's Ed25519 seed, 64 hex digits; mode 0600
//   sync-members.json the members of the workspace and their last addresses
//   sync-invites.json open invitations: a hash of each secret and its expiry
//   sync-address.json the address the running service listens on
//
// Every file is replaced atomically and written with mode 0600 (the key and
// the invitations are secrets; members' addresses are nobody else's
// business either), and a key file that group or others may read is
// refused. An invitation's secret itself is never stored, only its SHA-256.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/p2p/node_id.h"
#include "platform/persist/sync/sync_wire.h"

namespace kivo::sync {

inline constexpr const char* key_file_name = "sync-key";
inline constexpr const char* members_file_name = "sync-members.json";
inline constexpr const char* invites_file_name = "sync-invites.json";
inline constexpr const char* address_file_name = "sync-address.json";

// The key in `dir`, created (mode 0600) when missing. A key file that is
// not a regular file of ours, that group or others can read, or that is
// malformed is an error; it is never replaced.
Result<p2p::SecretKey> load_or_create_key(const std::filesystem::path& dir);

// Members: each is a node id with the address it was last seen at (JSON
// text, may be empty when not known yet).
Result<std::vector<Member>> load_members(const std::filesystem::path& dir);
Status save_members(const std::filesystem::path& dir, const std::vector<Member>& members);
// Adds or updates `member`; an empty address keeps the known one. Returns
// true when the list changed.
bool merge_member(std::vector<Member>& members, const Member& member);

// Invitations.
inline constexpr std::int64_t invite_lifetime_seconds = 24 * 60 * 60;

enum class InviteCheck {
    Accepted,
    Unknown,  // no invitation with that secret
    Used,
    Expired,
};

// The text both sides show when an invitation is refused.
std::string invite_refusal_text(InviteCheck check);
// What a joiner shows when the inviting machine refuses it during the
// handshake, before its secret could be checked: with no invitation open
// there, only a stale code can have brought it.
inline constexpr std::string_view no_open_invitation_text =
    "the inviting machine has no open invitation: the join code was already used or has expired; ask for a "
    "new one";

// A fresh secret, recorded (as its hash) with its expiry at now + 24 h.
Result<Secret> create_invite(const std::filesystem::path& dir, std::int64_t now_seconds);
// Marks the invitation used when it is valid. Atomic across processes: the
// file is read and rewritten under an exclusive lock, so a secret is taken
// once even when two joiners race.
Result<InviteCheck> consume_invite(const std::filesystem::path& dir, const Secret& secret,
                                   std::int64_t now_seconds);
// True when an unused, unexpired invitation exists.
bool has_open_invite(const std::filesystem::path& dir, std::int64_t now_seconds);

// A join code: one line, "kivo-join:" followed by the base64url form of the
// secret and the inviter's address.
struct JoinCode {
    Secret secret{};
    std::string addr_json;
};
std::string format_join_code(const JoinCode& code);
Result<JoinCode> parse_join_code(std::string_view text);

}  // namespace kivo::sync
