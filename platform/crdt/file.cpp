#include "platform/crdt/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "platform/crdt/encoding.h"

namespace crdt {

using kivo::fail;

namespace {

constexpr char magic[8] = {'K', 'I', 'V', 'O', 'D', 'O', 'C', '\n'};
constexpr std::size_t header_size = 16;
constexpr std::size_t chunk_header_size = 13;

std::uint32_t crc(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b = {}) {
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
constexpr char sync_magic[8] = {'K', 'I', 'V', 'O', 'S', 'Y', 'N', 'C'};
constexpr std::size_t sync_record_size = 28;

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

constexpr std::string_view temp_marker = ".tmp";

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

}  // namespace

std::vector<std::uint8_t> encode_change_chunk(const Change& change) {
    std::vector<std::uint8_t> out;
    append_chunk(out, ChunkKind::Change, change.encode());
    return out;
}

std::vector<std::uint8_t> encode_document_file(Document& doc) {
    auto out = header();
    append_chunk(out, ChunkKind::Snapshot, doc.save());
    return out;
}

std::uint64_t file_generation(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < header_size + chunk_header_size) return 0;
    return get_u64(&bytes[header_size + 1]);
}

std::uint64_t whole_chunks_length(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < header_size) return 0;
    std::size_t pos = header_size;
    while (bytes.size() - pos >= chunk_header_size) {
        if (crc(bytes.subspan(pos, 9)) != get_u32(&bytes[pos + 9])) break;
        std::uint32_t len = get_u32(&bytes[pos + 1]);
        if (bytes.size() - pos - chunk_header_size < len) break;
        if (crc(bytes.subspan(pos + chunk_header_size, len)) != get_u32(&bytes[pos + 5])) break;
        pos += chunk_header_size + len;
    }
    return pos;
}

kivo::Result<Document> parse_document_file(std::span<const std::uint8_t> bytes, std::string_view name,
                                           FileReport* report, std::optional<SyncedLength> synced) {
    auto damaged = [&](const std::string& why) { return fail(std::string(name) + ": " + why); };
    FileReport rep;
    if (bytes.size() < header_size || !std::equal(magic, magic + 8, bytes.begin()))
        return damaged("not a Kivo Chat document (bad header)");
    if (!checksum_matches(crc(bytes.subspan(0, 12)), get_u32(&bytes[12])))
        return damaged("bad header checksum");
    rep.version = get_u32(&bytes[8]);
    if (rep.version != file_version) return damaged("unknown file version " + std::to_string(rep.version));
    if (synced && synced->generation != file_generation(bytes)) synced.reset();
    if (synced) rep.synced_length = synced->length;
    // Damage at `pos` that a save cut short by a crash explains.
    auto interrupted = [&](std::size_t pos) {
        if (synced) return pos >= synced->length;
        return zero_tail(bytes, pos);
    };

    std::optional<Document> doc;
    std::vector<Change> changes;
    std::size_t pos = header_size;
    while (pos < bytes.size()) {
        std::size_t left = bytes.size() - pos;
        if (left < chunk_header_size) {
            rep.torn_bytes = left;
            break;
        }
        if (!checksum_matches(crc(bytes.subspan(pos, 9)), get_u32(&bytes[pos + 9]))) {
            if (!interrupted(pos))
                return damaged("bad checksum in the chunk header at offset " + std::to_string(pos));
            rep.torn_bytes = left;
            break;
        }
        auto kind = bytes[pos];
        std::uint32_t len = get_u32(&bytes[pos + 1]);
        if (left - chunk_header_size < len) {
            rep.torn_bytes = left;
            break;
        }
        auto payload = bytes.subspan(pos + chunk_header_size, len);
        std::string why;
        if (!checksum_matches(crc(payload), get_u32(&bytes[pos + 5]))) {
            why = "bad checksum in the chunk at offset " + std::to_string(pos);
        } else if (kind == static_cast<std::uint8_t>(ChunkKind::Snapshot)) {
            if (doc) return damaged("a second snapshot at offset " + std::to_string(pos));
            auto loaded = Document::load(payload);
            if (!loaded) return damaged("damaged snapshot: " + loaded.error().message);
            doc.emplace(std::move(*loaded));
        } else if (kind == static_cast<std::uint8_t>(ChunkKind::Change)) {
            if (!doc) return damaged("a change before the snapshot");
            auto c = Change::decode(payload);
            if (c)
                changes.push_back(std::move(*c));
            else
                why = "damaged change at offset " + std::to_string(pos) + ": " + c.error().message;
        } else {
            why = "unknown chunk kind " + std::to_string(kind) + " at offset " + std::to_string(pos);
        }
        if (!why.empty()) {
            if (!doc || !interrupted(pos)) return damaged(why);
            rep.torn_bytes = left;
            break;
        }
        rep.chunks.push_back({static_cast<ChunkKind>(kind), pos, len});
        pos += chunk_header_size + len;
        rep.valid_length = pos;
    }
    if (!doc) return damaged("no snapshot");
    if (!changes.empty()) {
        auto st = doc->apply_changes(std::move(changes));
        if (!st) return damaged("damaged change: " + st.error().message);
        if (doc->stats().buffered > 0) return damaged("changes with missing dependencies");
    }
    if (report) *report = std::move(rep);
    return std::move(*doc);
}

std::optional<SyncedLength> read_synced_length(const std::string& path) {
    int fd = ::open((path + ".lock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    auto record = read_sync_record(fd);
    ::close(fd);
    return record;
}

kivo::Result<Document> read_document_file(const std::string& path, FileReport* report) {
    auto bytes = read_all(path);
    if (!bytes) return fail(bytes.error().message);
    return parse_document_file(*bytes, path, report, read_synced_length(path));
}

kivo::Status write_file_atomically(const std::string& path, std::span<const std::uint8_t> bytes,
                                   bool* renamed, FileIdentity* written) {
    if (renamed) *renamed = false;
    std::string tmp = path + std::string(temp_marker) + "-" + random_suffix();
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(errno_text(tmp));
    auto st = write_all(fd, bytes);
    if (st && ::fsync(fd) != 0) st = fail(errno_text("fsync " + tmp));
    if (st && written) {
        if (auto id = identity_of_fd(fd)) *written = *id;
    }
    // close() can report a write the file system failed late (NFS, quotas).
    if (::close(fd) != 0 && st) st = fail(errno_text("close " + tmp));
    if (st && ::rename(tmp.c_str(), path.c_str()) != 0) st = fail(errno_text("rename " + tmp));
    if (!st) {
        int e = errno;
        ::unlink(tmp.c_str());
        errno = e;
        return st;
    }
    if (renamed) *renamed = true;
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

// ---------------------------------------------------------------------------

kivo::Status DocumentFile::take_lock() {
    std::string lock = m_path + ".lock";
    // Someone may remove or replace the lock file between our open and our
    // flock; a lock on a file that no longer has the name keeps nobody out.
    for (int attempt = 0; attempt < 5; ++attempt) {
        int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return fail(errno_text(lock));
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            auto e = errno;
            ::close(fd);
            if (e == EWOULDBLOCK) return fail(std::string(locked_message));
            errno = e;
            return fail(errno_text(lock));
        }
        auto held = identity_of_fd(fd);
        if (held && held == identity_of_path(lock)) {
            std::lock_guard guard(m_mutex);
            if (m_lock_fd >= 0) ::close(m_lock_fd);
            m_lock_fd = fd;
            m_lock_id = *held;
            return {};
        }
        ::close(fd);
    }
    return fail(lock + ": keeps being replaced; not writing");
}

kivo::Result<std::unique_ptr<DocumentFile>> DocumentFile::open(const std::string& path, IfMissing missing) {
    std::unique_ptr<DocumentFile> f(new DocumentFile());
    f->m_path = path;
    if (auto locked = f->take_lock(); !locked) return fail(locked.error().message);
    remove_leftover_temps(path);

    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return fail(errno_text(path));
        if (missing == IfMissing::Fail) return fail(path + ": no such workspace file");
        auto image = encode_document_file(f->m_doc);
        auto w = write_file_atomically(path, image);
        if (!w) return fail(w.error().message);
    }
    f->m_fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (f->m_fd < 0) return fail(errno_text(path));
    auto id = identity_of_fd(f->m_fd);
    if (!id) return fail(errno_text(path));
    f->m_data_id = *id;
    // Read through the descriptor we will write to, so that what we parse is
    // the file we append to.
    auto bytes = read_fd(f->m_fd, path);
    if (!bytes) return fail(bytes.error().message);
    auto doc = parse_document_file(*bytes, path, &f->m_report, read_sync_record(f->m_lock_fd));
    if (!doc) return fail(doc.error().message);
    f->m_doc = std::move(*doc);
    if (f->m_report.torn_bytes > 0 && ::ftruncate(f->m_fd, static_cast<off_t>(f->m_report.valid_length)) != 0)
        return fail(errno_text("truncate " + path));
    f->m_length = f->m_report.valid_length;
    f->m_generation = file_generation(*bytes);
    // What we opened may still sit in the page cache of a process that was
    // killed; once it is on disk, it is the new mark of what is synced.
    if (::fdatasync(f->m_fd) != 0) return fail(errno_text("fdatasync " + path));
    f->record_synced({f->m_generation, f->m_length});
    for (const auto& c : f->m_report.chunks) {
        if (c.kind == ChunkKind::Snapshot)
            f->m_snapshot_bytes += c.length;
        else
            f->m_log_bytes += c.length + chunk_header_size;
    }
    f->m_saved_changes = f->m_doc.change_count();
    f->start_sync_thread();
    return f;
}

DocumentFile::~DocumentFile() {
    if (m_sync_thread.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_sync_thread.join();
    }
    if (m_fd >= 0) {
        // Errors here have no caller left to hear them; flush() reports them.
        (void)::fdatasync(m_fd);
        ::close(m_fd);
    }
    if (m_sync_fd >= 0) ::close(m_sync_fd);
    if (m_lock_fd >= 0) ::close(m_lock_fd);  // releases the lock
}

void DocumentFile::record_synced(SyncedLength synced) {
    std::lock_guard lock(m_mutex);
    record_synced_locked(synced);
}

void DocumentFile::record_synced_locked(SyncedLength synced) {
    if (m_lock_fd < 0) return;
    auto record = encode_sync_record(synced);
    // A failed record only makes a later opening more careful.
    (void)!::pwrite(m_lock_fd, record.data(), record.size(), 0);
}

kivo::Status DocumentFile::check_still_ours() {
    if (m_stopped) return fail(*m_stopped);
    std::string lock = m_path + ".lock";
    auto lock_now = identity_of_path(lock);
    if (!lock_now) {
        // Removed (someone cleaning up a "stale" lock). Nobody can have
        // locked since without creating it again, so taking it anew is safe;
        // a failure means another writer got there first.
        if (auto relocked = take_lock(); !relocked) {
            m_stopped = m_path + ": the lock file was removed and another process took it; saving stopped";
            return fail(*m_stopped);
        }
        // The new lock file holds no record until the next sync writes one.
    } else if (*lock_now != m_lock_id) {
        m_stopped = m_path + ": the lock file was replaced, another process may be writing; saving stopped";
        return fail(*m_stopped);
    }
    if (m_fd < 0) return reopen_after_compaction();
    if (identity_of_path(m_path) != identity_of_fd(m_fd)) {
        m_stopped = m_path + ": the file was replaced or removed by another program; saving stopped";
        return fail(*m_stopped);
    }
    return {};
}

// After a compaction whose rename succeeded but whose reopening failed: the
// path names our new file, which we must find again before writing.
kivo::Status DocumentFile::reopen_after_compaction() {
    int fd = ::open(m_path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        m_last_errno = errno;
        return fail(errno_text(m_path));
    }
    if (identity_of_fd(fd) != m_data_id) {
        ::close(fd);
        m_stopped = m_path + ": the file was replaced or removed by another program; saving stopped";
        return fail(*m_stopped);
    }
    m_fd = fd;
    std::lock_guard lock(m_mutex);
    if (m_sync_fd >= 0) ::close(m_sync_fd);
    m_sync_fd = ::dup(m_fd);
    return {};
}

void DocumentFile::cut_back() {
    m_needs_cut = ::ftruncate(m_fd, static_cast<off_t>(m_length)) != 0;
}

kivo::Status DocumentFile::append() {
    std::size_t count = m_doc.change_count();
    if (count == m_saved_changes) return {};
    if (auto ours = check_still_ours(); !ours) return ours;
    if (m_needs_cut) {
        cut_back();
        if (m_needs_cut) {
            m_last_errno = errno;
            return fail(errno_text("truncate " + m_path));
        }
    }
    std::vector<std::uint8_t> out;
    for (std::size_t i = m_saved_changes; i < count; ++i) {
        auto change = m_doc.change_at(i);
        if (!change) return fail(m_path + ": " + change.error().message);
        auto chunk = encode_change_chunk(*change);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    auto st = write_all(m_fd, out);
    if (!st) {
        // A write that stopped part-way leaves part of a chunk; cut it away
        // so the next append does not land behind it.
        m_last_errno = errno;
        cut_back();
        return fail(m_path + ": " + st.error().message);
    }
    m_saved_changes = count;
    m_length += out.size();
    m_log_bytes += out.size();
    request_sync();
    std::lock_guard lock(m_mutex);
    m_last_errno = 0;
    return take_sync_error_locked();
}

kivo::Status DocumentFile::take_sync_error_locked() {
    if (!m_sync_error) return {};
    // The kernel may have dropped pages it failed to write; only a full
    // rewrite makes the file certain again.
    m_needs_rewrite = true;
    m_last_errno = m_sync_errno;
    auto e = std::move(*m_sync_error);
    m_sync_error.reset();
    return fail(e);
}

bool DocumentFile::should_compact() const {
    return m_needs_rewrite || (m_log_bytes > 64 * 1024 && m_log_bytes > m_snapshot_bytes);
}

kivo::Status DocumentFile::compact() {
    if (auto ours = check_still_ours(); !ours) return ours;
    // A damaged part found after opening would be left out of the new file;
    // keep the old one instead.
    if (auto whole = m_doc.check_whole(); !whole)
        return fail(m_path + ": " + whole.error().message + " (not compacted)");
    auto image = encode_document_file(m_doc);
    bool renamed = false;
    FileIdentity written;
    auto st = write_file_atomically(m_path, image, &renamed, &written);
    if (!renamed) {
        m_last_errno = errno;
        return st;
    }
    // The path names the new file now: whatever else fails, the old
    // descriptor points at an unlinked file and must not be written again.
    ::close(m_fd);
    m_fd = -1;
    m_data_id = written;
    m_saved_changes = m_doc.change_count();
    m_length = image.size();
    m_snapshot_bytes = image.size() - header_size - chunk_header_size;
    m_log_bytes = 0;
    m_needs_cut = false;
    m_needs_rewrite = false;
    m_report.chunks = {{ChunkKind::Snapshot, header_size, m_snapshot_bytes}};
    m_report.valid_length = image.size();
    m_report.torn_bytes = 0;
    auto generation = file_generation(image);
    {
        std::lock_guard lock(m_mutex);
        m_generation = generation;
        if (m_sync_fd >= 0) ::close(m_sync_fd);
        m_sync_fd = -1;
    }
    if (auto reopened = reopen_after_compaction(); !reopened) return reopened;
    if (!st) {
        m_last_errno = errno;
        return st;
    }
    // The new file was synced before its rename, and the rename is durable.
    record_synced({generation, m_length});
    return {};
}

kivo::Status DocumentFile::flush() {
    std::unique_lock lock(m_mutex);
    auto target = m_requested;
    m_synced.wait(lock, [&] { return m_done >= target || m_stop; });
    return take_sync_error_locked();
}

void DocumentFile::start_sync_thread() {
    m_sync_fd = ::dup(m_fd);
    m_sync_thread = std::thread([this] { sync_loop(); });
}

void DocumentFile::request_sync() {
    {
        std::lock_guard lock(m_mutex);
        ++m_requested;
        m_requested_length = {m_generation, m_length};
    }
    m_wake.notify_one();
}

void DocumentFile::sync_loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stop || m_requested > m_done; });
        if (m_requested == m_done && m_stop) return;
        auto target = m_requested;
        auto covers = m_requested_length;
        int fd = m_sync_fd >= 0 ? ::dup(m_sync_fd) : -1;
        lock.unlock();
        int rc = 0;
        int err = 0;
        if (fd >= 0) {
            rc = ::fdatasync(fd);
            err = errno;
            ::close(fd);
        }
        lock.lock();
        if (rc != 0) {
            m_sync_errno = err;
            m_sync_error = m_path + ": fdatasync: " + std::strerror(err);
        } else if (fd >= 0 && covers.generation == m_generation) {
            record_synced_locked(covers);
        }
        m_done = target;
        m_synced.notify_all();
    }
}

}  // namespace crdt
