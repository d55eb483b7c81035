#include "platform/crdt/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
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

kivo::Result<std::vector<std::uint8_t>> read_all(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno_text(path));
    std::vector<std::uint8_t> bytes;
    std::uint8_t buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            auto e = errno_text(path);
            ::close(fd);
            return fail(e);
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buf, buf + n);
    }
    ::close(fd);
    return bytes;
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

kivo::Result<Document> parse_document_file(std::span<const std::uint8_t> bytes, std::string_view name,
                                           FileReport* report) {
    auto damaged = [&](const std::string& why) { return fail(std::string(name) + ": " + why); };
    FileReport rep;
    if (bytes.size() < header_size || !std::equal(magic, magic + 8, bytes.begin()))
        return damaged("not a Kivo Chat document (bad header)");
    if (!checksum_matches(crc(bytes.subspan(0, 12)), get_u32(&bytes[12])))
        return damaged("bad header checksum");
    rep.version = get_u32(&bytes[8]);
    if (rep.version != file_version) return damaged("unknown file version " + std::to_string(rep.version));

    std::optional<Document> doc;
    std::vector<Change> changes;
    std::size_t pos = header_size;
    while (pos < bytes.size()) {
        std::size_t left = bytes.size() - pos;
        if (left < chunk_header_size) {
            rep.torn_bytes = left;
            break;
        }
        if (!checksum_matches(crc(bytes.subspan(pos, 9)), get_u32(&bytes[pos + 9])))
            return damaged("bad checksum in the chunk header at offset " + std::to_string(pos));
        auto kind = bytes[pos];
        std::uint32_t len = get_u32(&bytes[pos + 1]);
        if (left - chunk_header_size < len) {
            rep.torn_bytes = left;
            break;
        }
        auto payload = bytes.subspan(pos + chunk_header_size, len);
        if (!checksum_matches(crc(payload), get_u32(&bytes[pos + 5])))
            return damaged("bad checksum in the chunk at offset " + std::to_string(pos));
        if (kind == static_cast<std::uint8_t>(ChunkKind::Snapshot)) {
            if (doc) return damaged("a second snapshot at offset " + std::to_string(pos));
            auto loaded = Document::load(payload);
            if (!loaded) return damaged("damaged snapshot: " + loaded.error().message);
            doc.emplace(std::move(*loaded));
        } else if (kind == static_cast<std::uint8_t>(ChunkKind::Change)) {
            if (!doc) return damaged("a change before the snapshot");
            auto c = Change::decode(payload);
            if (!c)
                return damaged("damaged change at offset " + std::to_string(pos) + ": " + c.error().message);
            changes.push_back(std::move(*c));
        } else {
            return damaged("unknown chunk kind " + std::to_string(kind) + " at offset " +
                           std::to_string(pos));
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

kivo::Result<Document> read_document_file(const std::string& path, FileReport* report) {
    auto bytes = read_all(path);
    if (!bytes) return fail(bytes.error().message);
    return parse_document_file(*bytes, path, report);
}

kivo::Status write_file_atomically(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(errno_text(tmp));
    auto st = write_all(fd, bytes);
    if (st && ::fsync(fd) != 0) st = fail(errno_text("fsync " + tmp));
    ::close(fd);
    if (st && ::rename(tmp.c_str(), path.c_str()) != 0) st = fail(errno_text("rename " + tmp));
    if (!st) {
        ::unlink(tmp.c_str());
        return st;
    }
    auto dir = std::filesystem::path(path).parent_path();
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

// ---------------------------------------------------------------------------

kivo::Result<std::unique_ptr<DocumentFile>> DocumentFile::open(const std::string& path) {
    std::unique_ptr<DocumentFile> f(new DocumentFile());
    f->m_path = path;
    std::string lock = path + ".lock";
    f->m_lock_fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (f->m_lock_fd < 0) return fail(errno_text(lock));
    if (::flock(f->m_lock_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return fail(std::string(locked_message));
        return fail(errno_text(lock));
    }

    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return fail(errno_text(path));
        auto image = encode_document_file(f->m_doc);
        auto w = write_file_atomically(path, image);
        if (!w) return fail(w.error().message);
        f->m_report.version = file_version;
        f->m_report.chunks.push_back(
            {ChunkKind::Snapshot, header_size, image.size() - header_size - chunk_header_size});
        f->m_report.valid_length = image.size();
    } else {
        auto doc = read_document_file(path, &f->m_report);
        if (!doc) return fail(doc.error().message);
        f->m_doc = std::move(*doc);
    }
    f->m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (f->m_fd < 0) return fail(errno_text(path));
    if (f->m_report.torn_bytes > 0 && ::ftruncate(f->m_fd, static_cast<off_t>(f->m_report.valid_length)) != 0)
        return fail(errno_text("truncate " + path));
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
        ::fdatasync(m_fd);
        ::close(m_fd);
    }
    if (m_sync_fd >= 0) ::close(m_sync_fd);
    if (m_lock_fd >= 0) ::close(m_lock_fd);  // releases the lock
}

kivo::Status DocumentFile::append() {
    std::size_t count = m_doc.change_count();
    if (count == m_saved_changes) return {};
    std::vector<std::uint8_t> out;
    for (std::size_t i = m_saved_changes; i < count; ++i) {
        auto change = m_doc.change_at(i);
        if (!change) return fail(m_path + ": " + change.error().message);
        auto chunk = encode_change_chunk(*change);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    auto st = write_all(m_fd, out);
    if (!st) return fail(m_path + ": " + st.error().message);
    m_saved_changes = count;
    m_log_bytes += out.size();
    request_sync();
    return {};
}

bool DocumentFile::should_compact() const {
    return m_log_bytes > 64 * 1024 && m_log_bytes > m_snapshot_bytes;
}

kivo::Status DocumentFile::compact() {
    // A damaged part found after opening would be left out of the new file;
    // keep the old one instead.
    if (auto whole = m_doc.check_whole(); !whole)
        return fail(m_path + ": " + whole.error().message + " (not compacted)");
    auto image = encode_document_file(m_doc);
    auto st = write_file_atomically(m_path, image);
    if (!st) return st;
    int fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return fail(errno_text(m_path));
    ::close(m_fd);
    m_fd = fd;
    {
        std::lock_guard lock(m_mutex);
        if (m_sync_fd >= 0) ::close(m_sync_fd);
        m_sync_fd = ::dup(m_fd);
    }
    m_saved_changes = m_doc.change_count();
    m_snapshot_bytes = image.size() - header_size - chunk_header_size;
    m_log_bytes = 0;
    m_report.chunks = {{ChunkKind::Snapshot, header_size, m_snapshot_bytes}};
    m_report.valid_length = image.size();
    m_report.torn_bytes = 0;
    return {};
}

void DocumentFile::flush() {
    std::unique_lock lock(m_mutex);
    auto target = m_requested;
    m_synced.wait(lock, [&] { return m_done >= target || m_stop; });
}

void DocumentFile::start_sync_thread() {
    m_sync_fd = ::dup(m_fd);
    m_sync_thread = std::thread([this] { sync_loop(); });
}

void DocumentFile::request_sync() {
    {
        std::lock_guard lock(m_mutex);
        ++m_requested;
    }
    m_wake.notify_one();
}

void DocumentFile::sync_loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stop || m_requested > m_done; });
        if (m_requested == m_done && m_stop) return;
        auto target = m_requested;
        int fd = m_sync_fd >= 0 ? ::dup(m_sync_fd) : -1;
        lock.unlock();
        if (fd >= 0) {
            ::fdatasync(fd);
            ::close(fd);
        }
        lock.lock();
        m_done = target;
        m_synced.notify_all();
    }
}

}  // namespace crdt
