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
                                           std::optional<SyncedLength> synced = std::nullopt);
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
