#pragma once

// The document file: a versioned header, then checksummed chunks: one
// snapshot, then one chunk per change appended since. See README.md.
//
// DocumentFile is the single writer of a file. It holds an exclusive lock
// (flock on "<path>.lock") for its whole life, writes each append at once,
// and leaves fdatasync to its own sync thread so that the caller never waits
// for the disk. After each sync it records in the lock file how much of the
// file is known to be on disk, so that a later opening can tell an
// interrupted save from damage. Readers use read_document_file and take no
// lock.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/crdt/document.h"

namespace crdt {

inline constexpr std::string_view file_extension = "kivodoc";
inline constexpr std::uint32_t file_version = 1;
inline constexpr std::string_view locked_message = "workspace is open in another Kivo Chat process";

enum class ChunkKind : std::uint8_t { Snapshot = 1, Change = 2 };

struct ChunkInfo {
    ChunkKind kind = ChunkKind::Snapshot;
    std::uint64_t offset = 0;  // of the chunk header
    std::uint64_t length = 0;  // of the payload
    bool operator==(const ChunkInfo&) const = default;
};

struct FileReport {
    std::uint32_t version = 0;
    std::vector<ChunkInfo> chunks;
    std::uint64_t valid_length = 0;   // bytes up to the end of the last whole chunk
    std::uint64_t torn_bytes = 0;     // an interrupted save at the end, dropped
    std::uint64_t synced_length = 0;  // known to be on disk by the lock file's record; 0 when unknown
};

// What the writer last knew to be on disk: the length of the file whose
// snapshot chunk header is summed up by `generation` (a compaction starts a
// new generation). Kept in "<path>.lock".
struct SyncedLength {
    std::uint64_t generation = 0;
    std::uint64_t length = 0;
    bool operator==(const SyncedLength&) const = default;
};

// Parses a whole file image. A tail that an interrupted save can leave is
// dropped and counted in `torn_bytes`: a last chunk cut short; any damage
// that starts at or after `synced->length` when `synced` belongs to this
// file; and, when nothing is known to be synced, a tail of zeros or a whole
// chunk header followed by zeros (what a power cut leaves on file systems
// that do not order data before sizes). Any other damage is an error naming
// `name` and the reason.
kivo::Result<Document> parse_document_file(std::span<const std::uint8_t> bytes, std::string_view name,
                                           FileReport* report = nullptr,
                                           std::optional<SyncedLength> synced = std::nullopt,
                                           std::optional<ActorId> actor = std::nullopt);
// Reads the file and the synced length recorded beside it.
kivo::Result<Document> read_document_file(const std::string& path, FileReport* report = nullptr);
// The record in "<path>.lock", when there is a readable one.
std::optional<SyncedLength> read_synced_length(const std::string& path);
// The generation of a file image (0 when it has no whole snapshot chunk header).
std::uint64_t file_generation(std::span<const std::uint8_t> bytes);
// The end of the last chunk whose header and payload checksums hold, when
// every chunk before it holds too: where a damaged file can be cut back to.
std::uint64_t whole_chunks_length(std::span<const std::uint8_t> bytes);
// A whole file image: header and one snapshot chunk.
std::vector<std::uint8_t> encode_document_file(Document& doc);
std::vector<std::uint8_t> encode_change_chunk(const Change& change);
// Which file an open descriptor is.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Writes `bytes` to a new temporary file beside `path` (a unique name,
// created exclusively, never through a symbolic link), fsyncs it, renames it
// over `path` and fsyncs the directory. Every step's failure is returned;
// `renamed` tells whether `path` already names the new file when a later step
// failed, and `written` which file that is.
kivo::Status write_file_atomically(const std::string& path, std::span<const std::uint8_t> bytes,
                                   bool* renamed = nullptr, FileIdentity* written = nullptr);

enum class IfMissing { Create, Fail };

// A compaction in two halves, so that the writer's thread only takes a cheap
// snapshot and the slow part (rebuilding the document, encoding,
// compressing, writing and syncing) runs on another thread:
//
//   writer thread                      worker thread
//   source = file.begin_compaction()
//                                      auto c = CompactedFile::prepare(source)
//   (appends go on into the old file)
//   tail_end = file.seal_compaction()
//   (appends wait in memory)
//                                      auto outcome = c->finish(tail_end)
//   file.end_compaction(outcome)
//
// The snapshot is the file itself: the first `length` bytes hold every change
// the writer had appended, so the worker rebuilds the document from them and
// never touches the writer's. What was appended meanwhile is carried into the
// new file as it stands, chunk by chunk, before the new file takes the name.
//
// A descriptor owned by one value and closed with it.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : m_fd(fd) {}
    ~OwnedFd();
    OwnedFd(OwnedFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

struct CompactionSource {
    std::string path;
    ActorId actor{};           // the writer's: the rebuilt document writes the same actor table
    OwnedFd data;              // the data file as it was when the compaction began
    std::uint64_t length = 0;  // bytes [0, length) hold whole chunks: the snapshot to rebuild from
};

// What the worker's half did; the writer adopts it in end_compaction.
struct CompactionOutcome {
    kivo::Status status;
    int error_number = 0;  // errno of the failed step
    bool renamed = false;  // the path names the new file (even when a later step failed)
    FileIdentity written;  // the new file
    std::uint64_t length = 0;
    std::uint64_t snapshot_bytes = 0;
    std::uint64_t tail_bytes = 0;  // change chunks carried over from the old file
    std::uint64_t generation = 0;
};

// The worker's half. Touches no DocumentFile and no document but its own.
class CompactedFile {
public:
    // Rebuilds the document from the source's bytes (every part decoded and
    // checked: damage is an error, and the old file stays) and writes its
    // snapshot to a new temporary file beside the path, synced.
    static kivo::Result<std::unique_ptr<CompactedFile>> prepare(CompactionSource source);
    // Removes the temporary file unless it took the name.
    ~CompactedFile();
    CompactedFile(const CompactedFile&) = delete;
    CompactedFile& operator=(const CompactedFile&) = delete;

    // Appends bytes [source length, tail_end) of the old file (each chunk's
    // checksums checked), syncs, renames the new file over the path and
    // syncs the folder.
    CompactionOutcome finish(std::uint64_t tail_end);

private:
    CompactedFile() = default;
    CompactionSource m_source;
    std::string m_temp;
    OwnedFd m_fd;
    std::uint64_t m_length = 0;
    std::uint64_t m_generation = 0;
    bool m_renamed = false;
};

class DocumentFile {
public:
    // Takes the lock, then loads the file or, when there is none, creates it
    // holding an empty document (or fails, with IfMissing::Fail). A torn tail
    // is cut off (see report()).
    static kivo::Result<std::unique_ptr<DocumentFile>> open(const std::string& path,
                                                            IfMissing missing = IfMissing::Create);
    ~DocumentFile();
    DocumentFile(const DocumentFile&) = delete;
    DocumentFile& operator=(const DocumentFile&) = delete;

    Document& document() { return m_doc; }
    const std::string& path() const { return m_path; }
    const FileReport& report() const { return m_report; }

    // Appends every change committed since the last append (committing the
    // open transaction first) in one write; costs O(new changes). A failed
    // write is cut back to the last whole chunk, and the changes stay unsaved
    // for the next call. Before writing it checks that the lock file and the
    // data file are still the ones it opened; when either was replaced or
    // removed behind its back, writing stops for good with an error.
    kivo::Status append();
    // Rewrites the file as one snapshot (write-temp, fsync, rename).
    kivo::Status compact();
    // The background compaction's writer side (see CompactedFile). Begin
    // takes a descriptor and a length, nothing more; it fails when the file
    // is no longer ours, when a compaction is running, or when a failed sync
    // left the file's bytes uncertain (then only compact() from memory is
    // safe). Seal stops appends (append() then keeps the changes in memory)
    // and returns how far the old file runs; the worker must carry exactly
    // that far. End adopts the new file when it took the name, and lets
    // appends go on in whichever file the path names. Abandon (before seal,
    // or when the worker failed before renaming) forgets the compaction.
    kivo::Result<CompactionSource> begin_compaction();
    kivo::Result<std::uint64_t> seal_compaction();
    kivo::Status end_compaction(const CompactionOutcome& outcome);
    void abandon_compaction();
    bool compacting() const { return m_compacting; }
    bool needs_rewrite() const { return m_needs_rewrite; }
    // True when the appended changes have outgrown the snapshot, or when a
    // failed sync left appended bytes whose place on disk is uncertain.
    bool should_compact() const;
    std::uint64_t snapshot_bytes() const { return m_snapshot_bytes; }
    std::uint64_t log_bytes() const { return m_log_bytes; }
    // Changes committed to the document but not yet written to the file.
    std::size_t unsaved_changes() { return m_doc.change_count() - m_saved_changes; }
    // The errno of the last failed write or sync (0 when none): callers tell
    // a full disk from other trouble by it.
    int last_errno() const { return m_last_errno; }
    // Set once writing has stopped for good (the file or its lock was
    // replaced); the reason.
    const std::optional<std::string>& stopped() const { return m_stopped; }
    // Waits until everything appended so far is on disk; fails when a sync
    // failed since the last call.
    kivo::Status flush();

private:
    DocumentFile() = default;
    kivo::Status take_lock();
    kivo::Status check_still_ours();
    kivo::Status reopen_after_compaction();
    kivo::Status adopt_new_file(FileIdentity written, std::uint64_t length, std::uint64_t snapshot,
                                std::uint64_t log, std::uint64_t generation, kivo::Status renamed_status,
                                int failed_errno);
    void start_sync_thread();
    void sync_loop();
    void request_sync();
    void record_synced(SyncedLength synced);
    void record_synced_locked(SyncedLength synced);
    void cut_back();
    kivo::Status take_sync_error_locked();

    std::string m_path;
    Document m_doc;
    FileReport m_report;
    int m_fd = -1;
    int m_lock_fd = -1;
    FileIdentity m_data_id;
    FileIdentity m_lock_id;
    std::size_t m_saved_changes = 0;
    std::uint64_t m_length = 0;  // the file's length after the last whole write
    std::uint64_t m_snapshot_bytes = 0;
    std::uint64_t m_log_bytes = 0;
    bool m_needs_cut = false;      // a failed write left bytes that are not cut away yet
    bool m_needs_rewrite = false;  // a failed sync: only a compaction makes the file certain again
    bool m_compacting = false;     // a background compaction began
    bool m_sealed = false;         // ...and its worker is carrying the tail over: appends wait
    int m_last_errno = 0;
    std::optional<std::string> m_stopped;

    // The sync thread: it takes the descriptor to sync from under the mutex
    // (a dup, so compaction may swap files meanwhile) and syncs unlocked.
    // After a sync it records the synced length in the lock file, unless a
    // compaction started a new generation meanwhile.
    std::thread m_sync_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_synced;
    int m_sync_fd = -1;
    std::uint64_t m_requested = 0;
    std::uint64_t m_done = 0;
    SyncedLength m_requested_length;  // what the latest request covers
    std::uint64_t m_generation = 0;   // of the file m_sync_fd is
    std::optional<std::string> m_sync_error;
    int m_sync_errno = 0;
    bool m_stop = false;
};

}  // namespace crdt
