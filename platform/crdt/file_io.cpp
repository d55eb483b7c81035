#include "platform/crdt/file_io.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

namespace crdt::file_io {

using kivo::fail;

std::uint32_t crc(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    uLong c = crc32(0L, Z_NULL, 0);
    c = crc32(c, a.data(), static_cast<uInt>(a.size()));
    if (!b.empty()) c = crc32(c, b.data(), static_cast<uInt>(b.size()));
    return static_cast<std::uint32_t>(c);
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Fuzzing builds take every checksum as good, so that mutated bytes reach
// the decoders behind them.
bool checksum_matches(std::uint32_t computed, std::uint32_t stored) {
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    (void)computed;
    (void)stored;
    return true;
#else
    return computed == stored;
#endif
}

std::uint32_t get_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::vector<std::uint8_t> header() {
    std::vector<std::uint8_t> h(magic, magic + 8);
    put_u32(h, file_version);
    put_u32(h, crc(h));
    return h;
}

// A chunk: kind, payload length, payload CRC, and a CRC of those nine bytes,
// so that a damaged length is told apart from an append cut short.
void append_chunk(std::vector<std::uint8_t>& out, ChunkKind kind, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> head{static_cast<std::uint8_t>(kind)};
    put_u32(head, static_cast<std::uint32_t>(payload.size()));
    put_u32(head, crc(payload));
    put_u32(head, crc(head));
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), payload.begin(), payload.end());
}

std::string errno_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

kivo::Status write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text("write"));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

kivo::Result<std::vector<std::uint8_t>> read_fd(int fd, const std::string& name) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t buf[1 << 16];
    for (;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno_text(name));
        if (n == 0) break;
        bytes.insert(bytes.end(), buf, buf + n);
    }
    return bytes;
}

kivo::Result<std::vector<std::uint8_t>> read_all(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno_text(path));
    auto bytes = read_fd(fd, path);
    ::close(fd);
    return bytes;
}

std::optional<FileIdentity> identity_of_fd(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FileIdentity> identity_of_path(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t get_u64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(get_u32(p)) | static_cast<std::uint64_t>(get_u32(p + 4)) << 32;
}

// The lock file's record: "KIVOSYNC", generation, length, CRC-32 of those 24
// bytes. It is not synced itself: it is written only after the data it
// describes is on disk, so whatever of it reached the disk is a lower bound,
// and the checksum rejects a record torn by a crash.

std::vector<std::uint8_t> encode_sync_record(SyncedLength synced) {
    std::vector<std::uint8_t> out(sync_magic, sync_magic + 8);
    put_u64(out, synced.generation);
    put_u64(out, synced.length);
    put_u32(out, crc(out));
    return out;
}

std::optional<SyncedLength> read_sync_record(int fd) {
    std::uint8_t buf[sync_record_size];
    ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    if (n != static_cast<ssize_t>(sizeof buf) || !std::equal(sync_magic, sync_magic + 8, buf))
        return std::nullopt;
    if (crc({buf, 24}) != get_u32(buf + 24)) return std::nullopt;
    return SyncedLength{get_u64(buf + 8), get_u64(buf + 16)};
}

// A tail a power cut leaves behind on file systems that may grow a file
// before its data arrives: zeros from `pos` on, or a whole chunk header (its
// own checksum holds) followed by nothing but zeros.
bool zero_tail(std::span<const std::uint8_t> bytes, std::size_t pos) {
    auto zeros_from = [&](std::size_t from) {
        return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(from, bytes.size())),
                           bytes.end(), [](std::uint8_t b) { return b == 0; });
    };
    if (zeros_from(pos)) return true;
    return bytes.size() - pos >= chunk_header_size &&
           crc(bytes.subspan(pos, 9)) == get_u32(&bytes[pos + 9]) && zeros_from(pos + chunk_header_size);
}

std::string random_suffix() {
    std::uint8_t raw[8];
    if (::getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
        // Uniqueness matters, not secrecy: the exclusive create catches a clash.
        auto t = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (int i = 0; i < 8; ++i) raw[i] = static_cast<std::uint8_t>(t >> (8 * i));
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : raw) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Temporary files of compactions that a crash interrupted; only the lock
// holder writes them, so the lock holder may remove them.
void remove_leftover_temps(const std::string& path) {
    auto file = std::filesystem::path(path);
    auto dir = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    std::string prefix = file.filename().string() + std::string(temp_marker);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (name.starts_with(prefix) && it->is_regular_file(ec)) ::unlink(it->path().c_str());
    }
}

kivo::Result<std::vector<std::uint8_t>> read_range(int fd, std::uint64_t from, std::uint64_t to,
                                                   const std::string& name) {
    std::vector<std::uint8_t> bytes;
    if (to < from) return fail(name + ": a range that ends before it starts");
    bytes.resize(static_cast<std::size_t>(to - from));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(from + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno_text(name));
        if (n == 0) return fail(name + ": shorter than expected");
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

kivo::Status sync_directory_of(const std::string& path) {
    auto dir = std::filesystem::path(path).parent_path();
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return fail(errno_text("open directory of " + path));
    int synced = ::fsync(dfd);
    int e = errno;
    auto text = errno_text("fsync directory of " + path);
    ::close(dfd);
    errno = e;
    if (synced != 0) return fail(text);
    return {};
}

}  // namespace crdt::file_io
