/*
 * Keeps the sync service's small on-disk state: the node's secret key seed, the member list, and
 * the invitations that let a new device join. Every file is read through read_small_file, which
 * refuses symlinks, non-regular files and oversized files; for private files it also refuses ones
 * others could read or that another user owns. Invitations are stored only as SHA-256 hashes of
 * their secrets, and each read-modify-write holds an flock on a side lock file. A join code
 * carries the raw secret plus the inviter's address JSON, base64url-encoded without padding behind
 * a fixed prefix.
 */
#include "platform/persist/sync/sync_files.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/identity/identity.h"
#include "platform/p2p/endpoint_addr.h"

namespace kivo::sync {
namespace {

namespace fs = std::filesystem;

// Upper bound of 1 MiB on any file read here, checked before the buffer is allocated.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;
constexpr std::string_view kJoinPrefix = "kivo-join:";
// Used and expired invitations are remembered this long after they expire,
// so that a late attempt hears "used" or "expired" rather than "unknown".
constexpr std::int64_t kForgetAfterSeconds = 7 * 24 * 60 * 60;

// Reads a small file of ours. `private_file` refuses one that group or
// others can read or that belongs to someone else.
Result<std::optional<std::string>> read_small_file(const fs::path& path, bool private_file) {
    // O_NOFOLLOW makes a symlink at the path fail to open instead of being followed. A missing
    // file is not an error but an empty optional, which callers treat as first use.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return fail(path.string() + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(path.string() + ": not a regular file");
    }
    // Any of the 077 permission bits, or an owner other than the effective user, refuses the file.
    if (private_file && ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid())) {
        ::close(fd);
        return fail(path.string() + ": must belong to the user and be readable by the user only (chmod 600)");
    }
    if (st.st_size > static_cast<off_t>(kMaxFileBytes)) {
        ::close(fd);
        return fail(path.string() + ": too large");
    }
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    // The whole size is read in one call; a short read counts as a failure and is not retried.
    ssize_t got = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (got != static_cast<ssize_t>(text.size())) return fail(path.string() + ": cannot read");
    return std::optional<std::string>(std::move(text));
}

// Copies the first Secret-sized bytes of the SHA-256 into a Secret, so invitations are kept and
// compared only by their hash.
Secret sha256_of(const Secret& secret) {
    auto h = crdt::sha256(secret);
    Secret out{};
    std::memcpy(out.data(), h.data(), out.size());
    return out;
}

struct InviteEntry {
    std::string hash_hex;
    std::int64_t expires = 0;
    bool used = false;
};

// A missing file is an empty list. The plain text is wiped once parsed. One entry without a string
// hash and an integer expiry fails the whole file, and a missing used flag reads as false.
Result<std::vector<InviteEntry>> read_invites(const fs::path& dir) {
    auto text = read_small_file(dir / invites_file_name, true);
    if (!text) return fail(text.error().message);
    std::vector<InviteEntry> out;
    if (!*text) return out;
    // With exceptions off, bad JSON parses to a discarded value, which the check below rejects.
    auto doc = nlohmann::json::parse(**text, nullptr, false);
    sodium_memzero((*text)->data(), (*text)->size());
    auto list = doc.is_object() ? doc.find("invites") : doc.end();
    if (doc.is_discarded() || !doc.is_object() || list == doc.end() || !list->is_array())
        return fail((dir / invites_file_name).string() + ": malformed");
    for (const auto& e : *list) {
        if (!e.is_object() || !e.contains("hash") || !e["hash"].is_string() || !e.contains("expires") ||
            !e["expires"].is_number_integer())
            return fail((dir / invites_file_name).string() + ": malformed");
        out.push_back(
            {e["hash"].get<std::string>(), e["expires"].get<std::int64_t>(), e.value("used", false)});
    }
    return out;
}

// Rewrites the whole file from the entries. Callers hold InviteLock, so concurrent processes do
// not lose each other's updates.
Status write_invites(const fs::path& dir, const std::vector<InviteEntry>& entries) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& e : entries)
        list.push_back({{"hash", e.hash_hex}, {"expires", e.expires}, {"used", e.used}});
    return runtime_identity::unix::write_private_file(dir / invites_file_name,
                                                      nlohmann::json{{"invites", list}}.dump());
}

// An exclusive lock on the invitations for one read-modify-write.
class InviteLock {
public:
    // Opens or creates the lock file with mode 0600 and blocks until the exclusive lock is
    // granted. If either step fails, held() is false and callers refuse; closing the descriptor
    // releases the lock.
    explicit InviteLock(const fs::path& dir) {
        m_fd = ::open((dir / "sync-invites.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~InviteLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    InviteLock(const InviteLock&) = delete;
    InviteLock& operator=(const InviteLock&) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// The URL-safe base64 alphabet; codes are written without '=' padding.
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Every three bytes become four characters; one trailing byte becomes two characters and a
// trailing pair becomes three. For example, 5 bytes encode to 4 + 3 = 7 characters.
std::string base64url(std::span<const std::uint8_t> in) {
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        std::uint32_t v = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
        for (int k = 3; k >= 0; --k) out.push_back(kB64[(v >> (6 * k)) & 63]);
    }
    if (in.size() - i == 1) {
        std::uint32_t v = in[i] << 16;
        out.push_back(kB64[v >> 18 & 63]);
        out.push_back(kB64[v >> 12 & 63]);
    } else if (in.size() - i == 2) {
        std::uint32_t v = in[i] << 16 | in[i + 1] << 8;
        out.push_back(kB64[v >> 18 & 63]);
        out.push_back(kB64[v >> 12 & 63]);
        out.push_back(kB64[v >> 6 & 63]);
    }
    return out;
}

// A length of 1 modulo 4 cannot come from base64url, since one leftover character carries only 6
// bits. Each character adds 6 bits and a byte is emitted whenever 8 are pending; any leftover bits
// at the end are dropped.
std::optional<Bytes> unbase64url(std::string_view in) {
    if (in.size() % 4 == 1) return std::nullopt;
    Bytes out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        const char* at = std::strchr(kB64, c);
        // strchr also matches the string's terminating NUL, so the '\0' test keeps a NUL in the
        // input from being read as a digit.
        if (c == '\0' || at == nullptr) return std::nullopt;
        acc = acc << 6 | static_cast<std::uint32_t>(at - kB64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    return out;
}

}  // namespace

// Loads the 32-byte seed stored as hex. On first use it instead makes the folder, draws a random
// seed, and writes it as hex plus a newline. The file text, the parsed copy and the seed are wiped
// once used.
Result<p2p::SecretKey> load_or_create_key(const fs::path& dir) {
    if (sodium_init() < 0) return fail("crypto library failed to start");
    auto path = dir / key_file_name;
    auto text = read_small_file(path, true);
    if (!text) return fail(text.error().message);
    std::array<std::uint8_t, 32> seed{};
    if (*text) {
        std::string_view body = **text;
        while (!body.empty() && (body.back() == '\n' || body.back() == ' ')) body.remove_suffix(1);
        auto parsed = crdt::hash_from_hex(body);
        sodium_memzero((*text)->data(), (*text)->size());
        if (parsed) seed = *parsed;
        if (parsed) sodium_memzero(parsed->data(), parsed->size());
        if (!parsed) return fail(path.string() + ": must hold 64 lower-case hexadecimal digits");
    } else {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return fail(dir.string() + ": " + ec.message());
        randombytes_buf(seed.data(), seed.size());
        std::string body = crdt::to_hex(seed) + "\n";
        auto st = runtime_identity::unix::write_private_file(path, body);
        sodium_memzero(body.data(), body.size());
        if (!st) return fail(st.error().message);
    }
    auto key = p2p::SecretKey::from_seed(seed);
    sodium_memzero(seed.data(), seed.size());
    return key;
}

// Read without the privacy check. Entries pass through merge_member, so a node listed twice keeps
// the later non-empty address, and a missing or non-string addr becomes empty.
Result<std::vector<Member>> load_members(const fs::path& dir) {
    auto path = dir / members_file_name;
    auto text = read_small_file(path, false);
    if (!text) return fail(text.error().message);
    std::vector<Member> out;
    if (!*text) return out;
    auto doc = nlohmann::json::parse(**text, nullptr, false);
    auto list = doc.is_object() ? doc.find("members") : doc.end();
    if (doc.is_discarded() || !doc.is_object() || list == doc.end() || !list->is_array())
        return fail(path.string() + ": malformed");
    for (const auto& e : *list) {
        if (!e.is_object() || !e.contains("node_id") || !e["node_id"].is_string())
            return fail(path.string() + ": malformed");
        auto node = p2p::NodeId::from_hex(e["node_id"].get<std::string>());
        if (!node) return fail(path.string() + ": " + node.error().message);
        std::string addr = e.contains("addr") && e["addr"].is_string() ? e["addr"].get<std::string>() : "";
        merge_member(out, {*node, addr});
        if (out.size() > max_members) return fail(path.string() + ": too many members");
    }
    return out;
}

Status save_members(const fs::path& dir, const std::vector<Member>& members) {
    nlohmann::json list = nlohmann::json::array();
    // Each member is written as its hex node id and address JSON, indented one space per level,
    // with a trailing newline.
    for (const auto& m : members) list.push_back({{"node_id", m.node.to_hex()}, {"addr", m.addr_json}});
    return runtime_identity::unix::write_private_file(dir / members_file_name,
                                                      nlohmann::json{{"members", list}}.dump(1) + "\n");
}

// Returns whether the list changed. A known node only takes a new address that is non-empty and
// different; an unknown node is added unless the list already holds max_members.
bool merge_member(std::vector<Member>& members, const Member& member) {
    for (auto& m : members) {
        if (m.node != member.node) continue;
        if (member.addr_json.empty() || m.addr_json == member.addr_json) return false;
        m.addr_json = member.addr_json;
        return true;
    }
    if (members.size() >= max_members) return false;
    members.push_back(member);
    return true;
}

std::string invite_refusal_text(InviteCheck check) {
    switch (check) {
        case InviteCheck::Accepted:
            return "";
        case InviteCheck::Unknown:
            return "the join code is not valid for this workspace";
        case InviteCheck::Used:
            return "the join code was already used; ask for a new one";
        case InviteCheck::Expired:
            return "the join code has expired; ask for a new one";
    }
    return "";
}

// Drops entries whose expiry is more than kForgetAfterSeconds in the past, then stores the hash of
// a fresh random secret that expires invite_lifetime_seconds from now. Only the caller ever holds
// the secret itself. A folder creation error is not checked here; the lock or the write then
// fails.
Result<Secret> create_invite(const fs::path& dir, std::int64_t now_seconds) {
    if (sodium_init() < 0) return fail("crypto library failed to start");
    std::error_code ec;
    fs::create_directories(dir, ec);
    InviteLock lock(dir);
    if (!lock.held()) return fail((dir / invites_file_name).string() + ": cannot lock");
    auto entries = read_invites(dir);
    if (!entries) return fail(entries.error().message);
    std::erase_if(*entries,
                  [&](const InviteEntry& e) { return e.expires + kForgetAfterSeconds < now_seconds; });
    Secret secret{};
    randombytes_buf(secret.data(), secret.size());
    entries->push_back({crdt::to_hex(sha256_of(secret)), now_seconds + invite_lifetime_seconds, false});
    auto st = write_invites(dir, *entries);
    if (!st) return fail(st.error().message);
    return secret;
}

// Looks the secret up by hash under the lock. Used is checked before Expired, and an expired entry
// stays unused. Only acceptance writes the file, marking the entry used so each code works once.
Result<InviteCheck> consume_invite(const fs::path& dir, const Secret& secret, std::int64_t now_seconds) {
    InviteLock lock(dir);
    if (!lock.held()) return fail((dir / invites_file_name).string() + ": cannot lock");
    auto entries = read_invites(dir);
    if (!entries) return fail(entries.error().message);
    std::string wanted = crdt::to_hex(sha256_of(secret));
    for (auto& e : *entries) {
        // sodium_memcmp compares in constant time; the length check keeps a shorter stored hash
        // from matching by its prefix.
        if (sodium_memcmp(e.hash_hex.data(), wanted.data(), std::min(e.hash_hex.size(), wanted.size())) !=
                0 ||
            e.hash_hex.size() != wanted.size())
            continue;
        if (e.used) return InviteCheck::Used;
        // Expiry is exclusive: at exactly e.expires the code already counts as expired.
        if (now_seconds >= e.expires) return InviteCheck::Expired;
        e.used = true;
        auto st = write_invites(dir, *entries);
        if (!st) return fail(st.error().message);
        return InviteCheck::Accepted;
    }
    return InviteCheck::Unknown;
}

// Reads without the lock, and a file that cannot be read counts as no open invitation.
bool has_open_invite(const fs::path& dir, std::int64_t now_seconds) {
    auto entries = read_invites(dir);
    if (!entries) return false;
    for (const auto& e : *entries)
        if (!e.used && now_seconds < e.expires) return true;
    return false;
}

// The secret's bytes come first, then the address JSON, so parse_join_code can split them at byte
// 32.
std::string format_join_code(const JoinCode& code) {
    Bytes raw(code.secret.begin(), code.secret.end());
    raw.insert(raw.end(), code.addr_json.begin(), code.addr_json.end());
    auto text = std::string(kJoinPrefix) + base64url(raw);
    sodium_memzero(raw.data(), raw.size());
    return text;
}

Result<JoinCode> parse_join_code(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    // Surrounding whitespace is trimmed first, and anything over 8192 characters is refused before
    // decoding.
    if (!text.starts_with(kJoinPrefix) || text.size() > 8192)
        return fail("not a join code (it starts with \"kivo-join:\")");
    auto raw = unbase64url(text.substr(kJoinPrefix.size()));
    // More than 32 decoded bytes are required, so a code always carries some address after the
    // secret, and that address must parse as an endpoint.
    if (!raw || raw->size() <= 32) return fail("the join code is damaged; copy the whole line");
    JoinCode code;
    std::memcpy(code.secret.data(), raw->data(), 32);
    code.addr_json.assign(raw->begin() + 32, raw->end());
    sodium_memzero(raw->data(), raw->size());
    if (!p2p::parse_endpoint_addr(code.addr_json))
        return fail("the join code is damaged; copy the whole line");
    return code;
}

}  // namespace kivo::sync
