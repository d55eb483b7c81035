/*
 * Works out the local user's id and display name from, in order, the runtime identity, a stored
 * peer-id file in the data directory, or a hash of login and host name. derive_local_identity
 * reads everything through LocalIdentityInputs, so the environment, the hostname file and the
 * runtime identity can be swapped out, while load_local_identity fills those inputs from the real
 * process. The first source that yields an id wins and later sources are not read. The display
 * name comes from the runtime name or, failing that, from the login.
 */
#include "apps/chat/src/identity/local_identity.h"

#include <uuid/uuid.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "apps/chat/src/media/media_frame.h"

namespace chat {
namespace {

namespace fs = std::filesystem;

// Strips whitespace from both ends, and empty or all-whitespace text gives an empty string.
// Example: in "  Ada Lovelace \n" the first non-space is at 2 and the last at 13, which keeps "Ada
// Lovelace".
std::string trim(std::string_view text) {
    const char* spaces = " \t\r\n\v\f";
    auto begin = text.find_first_not_of(spaces);
    if (begin == std::string_view::npos) return {};
    auto end = text.find_last_not_of(spaces);
    return std::string(text.substr(begin, end - begin + 1));
}

// Writes two lower-case digits per byte, high nibble first, so 0xA0 becomes "a0" and the output is
// twice the input length.
std::string hex(const unsigned char* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

// A file that cannot be opened gives nullopt, while an empty file gives an empty string, which
// callers treat like a missing value once trimmed.
std::optional<std::string> read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns the trimmed stored id, or writes and returns a fresh random one when the file is missing
// or blank. nullopt sends the caller on to the login hash, either because the stored content
// cannot be a sender or because the new file could not be written.
std::optional<std::string> id_from_peer_file(const fs::path& data_dir) {
    const fs::path file = data_dir / "peer-id";
    if (auto text = read_file(file)) {
        std::string id = trim(*text);
        // An id that cannot be a frame's sender would silently stop all
        // media; leave such a file alone and fall back to the next step.
        if (id.size() > max_sender_bytes || !is_valid_utf8(id)) return std::nullopt;
        // Whitespace-only content arrives here as empty and is replaced below.
        if (!id.empty()) return id;
    }
    std::string id = random_user_id();
    // Written atomically: a crash must not leave an empty file that makes
    // this person silently someone new at the next start.
    if (!runtime_identity::unix::write_private_file(file, id)) return std::nullopt;
    return id;
}

// Joins the login's words with single spaces, splitting at '.', '_', '-' and ' '. Runs of
// separators collapse because flush ignores an empty word. Example: "ada__lovelace-x y" gives "ada
// lovelace x y", and a login with no word characters gives "You".
std::string display_from_login(std::string_view login) {
    std::string out;
    std::string word;
    auto flush = [&] {
        if (word.empty()) return;
        if (!out.empty()) out.push_back(' ');
        out += word;
        word.clear();
    };
    for (char c : login) {
        if (c == '.' || c == '_' || c == '-' || c == ' ')
            flush();
        else
            word.push_back(c);
    }
    flush();
    return out.empty() ? "You" : out;
}

}  // namespace

// The 16 UUID bytes become 32 hex digits after "u_".
std::string random_user_id() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    return "u_" + hex(uuid, sizeof uuid);
}

// Each byte is XORed in before the multiply, so the empty string returns the starting value
// unchanged.
std::uint64_t fnv1a_64(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

LocalIdentity derive_local_identity(const LocalIdentityInputs& inputs) {
    auto env = [&](const char* name) -> std::optional<std::string> {
        return inputs.env ? inputs.env(name) : std::nullopt;
    };
    // USER wins over USERNAME, and with neither the login is empty.
    std::string login = env("USER").value_or(env("USERNAME").value_or(""));

    LocalIdentity identity;
    if (inputs.runtime) {
        // Only the first 8 key bytes are used, giving 16 hex digits, and this path never touches
        // the data directory.
        identity.user_id = "u_" + hex(inputs.runtime->key.data(), 8);
        std::string name = trim(inputs.runtime->name);
        identity.display_name = name.empty() ? display_from_login(login) : name;
        return identity;
    }

    identity.display_name = display_from_login(login);
    if (inputs.data_dir) {
        if (auto id = id_from_peer_file(*inputs.data_dir)) {
            identity.user_id = *id;
            return identity;
        }
    }

    // A blank HOSTNAME falls back to the hostname file, which is also trimmed.
    std::string host = trim(env("HOSTNAME").value_or(""));
    if (host.empty()) host = trim(read_file(inputs.hostname_file).value_or(""));
    std::string text = login + "@" + host;
    // Only when both parts are empty is the text exactly "@". A single missing part still hashes,
    // as "ada@" or "@box" would.
    if (text == "@") {
        identity.user_id = random_user_id();
    } else {
        std::uint64_t hash = fnv1a_64(text);
        unsigned char bytes[8];
        // Bytes go out most significant first, so the hex equals the hash printed with %016llx.
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(hash >> (56 - 8 * i));
        identity.user_id = "u_" + hex(bytes, 8);
    }
    return identity;
}

LocalIdentity load_local_identity(std::optional<std::filesystem::path> data_dir) {
    LocalIdentityInputs inputs;
    if (auto loaded = runtime_identity::unix::load()) inputs.runtime = std::move(*loaded);
    inputs.data_dir = std::move(data_dir);
    // An unset variable gives nullopt, while a set but empty one gives an empty string.
    inputs.env = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    return derive_local_identity(inputs);
}

}  // namespace chat
