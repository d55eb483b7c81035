/*
 * Loads and creates the user's identity file, a JSON object holding a hex-coded Ed25519 seed and a
 * display name. Loading opens the file without following a final symbolic link and checks that it
 * is a regular file, owned by the effective user, with no group or other mode bits, and at most 64
 * KiB. It then parses the file and hands back only the public key derived from the seed. Creation
 * draws a random seed, turns it into JSON and writes it through write_private_file. Every entry
 * point starts libsodium with sodium_init before using it, and buffers that held the seed are
 * zeroed with sodium_memzero.
 */
#include "platform/identity/identity.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/base/private_dirs.h"

namespace runtime_identity::unix {
namespace {

// Bounds the buffer load_from allocates from the file's reported size.
constexpr std::size_t max_file_bytes = 64 * 1024;

// Writes two lower-case digits per byte, high nibble first; for example, 0xA5 becomes "a5".
std::string hex(const std::uint8_t* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

// Accepts exactly 64 lower-case hex digits; upper case and any other character are refused. An
// even index sets the high nibble and an odd index ORs in the low one, so "a5" gives 0xA5. `out`
// may be partly written when it fails.
bool unhex(const std::string& text, std::array<std::uint8_t, 32>& out) {
    if (text.size() != 64) return false;
    for (std::size_t i = 0; i < 64; ++i) {
        char c = text[i];
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) return false;
        out[i / 2] = static_cast<std::uint8_t>(i % 2 ? (out[i / 2] | v) : v << 4);
    }
    return true;
}

// libsodium expands the seed into a key pair. Only the public half is kept in identity.key, and
// the expanded secret key is zeroed.
Identity identity_from_seed(const std::array<std::uint8_t, 32>& seed, std::string name) {
    Identity identity;
    identity.name = std::move(name);
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> expanded{};
    crypto_sign_seed_keypair(identity.key.data(), expanded.data(), seed.data());
    sodium_memzero(expanded.data(), expanded.size());
    return identity;
}

}  // namespace

kivo::Result<std::filesystem::path> default_path() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Only absolute values count. An empty or relative XDG_CONFIG_HOME falls through to HOME.
    if (config && config[0] == '/') return std::filesystem::path(config) / "kivo" / "identity.json";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::filesystem::path(home) / ".config" / "kivo" / "identity.json";
    return kivo::fail("no home directory");
}

kivo::Result<Identity> load() {
    auto path = default_path();
    if (!path) return kivo::fail(path.error().message);
    return load_from(*path);
}

kivo::Result<Identity> load_from(const std::filesystem::path& file) {
    if (sodium_init() < 0) return kivo::fail("crypto library failed to start");
    // O_NOFOLLOW makes the open fail when the file itself is a symbolic link.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return kivo::fail("cannot open identity file: " + std::string(std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kivo::fail("identity file is not a regular file");
    }
    // Any group or other permission bit, or an owner other than the effective user, is refused.
    if ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        return kivo::fail("identity file must belong to the user and be readable by the user only");
    }
    if (st.st_size > static_cast<off_t>(max_file_bytes)) {
        ::close(fd);
        return kivo::fail("identity file is too large");
    }
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    ssize_t got = ::read(fd, text.data(), text.size());
    ::close(fd);
    // A single read must return the whole file; a short read is treated as a failure.
    if (got != static_cast<ssize_t>(text.size())) return kivo::fail("cannot read identity file");

    // The third argument turns parse errors into a discarded value instead of an exception.
    auto doc = nlohmann::json::parse(text, nullptr, false);
    sodium_memzero(text.data(), text.size());
    if (doc.is_discarded() || !doc.is_object()) return kivo::fail("identity file is not a JSON object");
    auto key = doc.find("secret_key");
    auto name = doc.find("name");
    if (key == doc.end() || !key->is_string() || name == doc.end() || !name->is_string())
        return kivo::fail("identity file needs secret_key and name");
    std::array<std::uint8_t, 32> seed{};
    if (!unhex(key->get<std::string>(), seed))
        return kivo::fail("identity key must be 64 lower-case hexadecimal digits");
    Identity identity = identity_from_seed(seed, name->get<std::string>());
    sodium_memzero(seed.data(), seed.size());
    return identity;
}

kivo::Status write_private_file(const std::filesystem::path& file, std::string_view text) {
    if (sodium_init() < 0) return kivo::fail("crypto library failed to start");
    if (auto made = kivo::make_private_dirs(file.parent_path()); !made) return made;
    auto error = [](const std::string& what) { return kivo::fail(what + ": " + std::strerror(errno)); };
    // A fresh name, created exclusively and never through a symbolic link:
    // nobody can make us write into a file of their choosing.
    std::array<std::uint8_t, 8> random{};
    randombytes_buf(random.data(), random.size());
    std::filesystem::path temp = file;
    temp += ".tmp-" + hex(random.data(), random.size());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return error(temp.string());
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // Interrupted writes are retried. A zero return or any other error ends the loop, and the
        // short count then fails the check below.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    bool ok = done == text.size() && ::fsync(fd) == 0;
    // close runs before `ok` is tested, so the descriptor is closed even after a failed write or
    // fsync.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), file.c_str()) == 0;
    if (!ok) {
        auto failed = error(file.string());
        ::unlink(temp.c_str());
        return failed;
    }
    // A bare file name has an empty parent, which is taken as the current directory.
    auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return error(folder.string());
    // Syncing the folder makes the rename itself durable.
    ok = ::fsync(dir) == 0;
    // The error is built before close so that errno still reports the fsync.
    auto failed = error(folder.string());
    ::close(dir);
    if (!ok) return failed;
    return {};
}

// The JSON text holds the seed in hex and is zeroed once the write has finished, whether or not it
// succeeded.
kivo::Result<Identity> create_at(const std::filesystem::path& file, const std::string& name) {
    if (sodium_init() < 0) return kivo::fail("crypto library failed to start");
    std::array<std::uint8_t, 32> seed{};
    randombytes_buf(seed.data(), seed.size());
    nlohmann::json doc = {{"secret_key", hex(seed.data(), seed.size())}, {"name", name}};
    std::string text = doc.dump();
    Identity identity = identity_from_seed(seed, name);
    sodium_memzero(seed.data(), seed.size());

    auto written = write_private_file(file, text);
    sodium_memzero(text.data(), text.size());
    if (!written) return kivo::fail("cannot write identity file: " + written.error().message);
    return identity;
}

}  // namespace runtime_identity::unix
