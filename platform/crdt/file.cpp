#include "platform/crdt/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/base/contract.h"
#include "platform/crdt/encoding.h"
#include "platform/crdt/file_io.h"

namespace crdt {

using kivo::fail;

using namespace file_io;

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
                                           FileReport* report, std::optional<SyncedLength> synced,
                                           std::optional<ActorId> actor) {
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
            auto loaded = Document::load(payload, actor);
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
    return sync_directory_of(path);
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
    // The compaction's worker is carrying the old file over to the new one;
    // what is written now would stay behind in the old file. The changes
    // wait in memory until end_compaction().
    if (m_sealed) return {};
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
    if (m_compacting) return fail(m_path + ": a compaction is already running");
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
    int failed_errno = errno;
    m_saved_changes = m_doc.change_count();
    m_needs_rewrite = false;
    auto snapshot = image.size() - header_size - chunk_header_size;
    return adopt_new_file(written, image.size(), snapshot, 0, file_generation(image), st, failed_errno);
}

kivo::Status DocumentFile::adopt_new_file(FileIdentity written, std::uint64_t length, std::uint64_t snapshot,
                                          std::uint64_t log, std::uint64_t generation,
                                          kivo::Status renamed_status, int failed_errno) {
    // The path names the new file now: whatever else fails, the old
    // descriptor points at an unlinked file and must not be written again.
    ::close(m_fd);
    m_fd = -1;
    m_data_id = written;
    m_length = length;
    m_snapshot_bytes = snapshot;
    m_log_bytes = log;
    m_needs_cut = false;
    m_report.chunks = {{ChunkKind::Snapshot, header_size, m_snapshot_bytes}};
    m_report.valid_length = length;
    m_report.torn_bytes = 0;
    {
        std::lock_guard lock(m_mutex);
        m_generation = generation;
        if (m_sync_fd >= 0) ::close(m_sync_fd);
        m_sync_fd = -1;
    }
    if (auto reopened = reopen_after_compaction(); !reopened) return reopened;
    if (!renamed_status) {
        m_last_errno = failed_errno;
        return renamed_status;
    }
    // The new file was synced before its rename, and the rename is durable.
    record_synced({generation, m_length});
    return {};
}

kivo::Result<CompactionSource> DocumentFile::begin_compaction() {
    if (m_compacting) return fail(m_path + ": a compaction is already running");
    if (m_needs_rewrite) return fail(m_path + ": a failed sync left the file uncertain; compact from memory");
    if (auto ours = check_still_ours(); !ours) return fail(ours.error().message);
    int fd = ::dup(m_fd);
    if (fd < 0) return fail(errno_text("dup " + m_path));
    CompactionSource source;
    source.path = m_path;
    source.actor = m_doc.actor();
    source.data = OwnedFd(fd);
    source.length = m_length;
    m_compacting = true;
    m_sealed = false;
    return source;
}

kivo::Result<std::uint64_t> DocumentFile::seal_compaction() {
    if (!m_compacting || m_sealed) return fail(m_path + ": no compaction to seal");
    // The worker renames over the path next; make sure it is still ours.
    if (auto ours = check_still_ours(); !ours) return fail(ours.error().message);
    m_sealed = true;
    return m_length;
}

void DocumentFile::abandon_compaction() {
    m_compacting = false;
    m_sealed = false;
}

kivo::Status DocumentFile::end_compaction(const CompactionOutcome& outcome) {
    bool sealed = m_sealed;
    abandon_compaction();
    if (!outcome.renamed) {
        m_last_errno = outcome.error_number;
        if (outcome.status) return fail(m_path + ": the compaction did not replace the file");
        return outcome.status;
    }
    KIVO_VERIFY(sealed, "crdt: a compaction took the file's name before it was sealed");
    // Every change appended so far was carried over, so m_saved_changes
    // holds for the new file as it did for the old one.
    return adopt_new_file(outcome.written, outcome.length, outcome.snapshot_bytes, outcome.tail_bytes,
                          outcome.generation, outcome.status, outcome.error_number);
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
