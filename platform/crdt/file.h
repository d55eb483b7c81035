#pragma once

// The document file: a versioned header, then checksummed chunks: one
// snapshot, then one chunk per change appended since. See README.md.
//
// DocumentFile is the single writer of a file. It holds an exclusive lock
// (flock on "<path>.lock") for its whole life, writes each append at once,
// and leaves fdatasync to its own sync thread so that the caller never waits
// for the disk. Readers use read_document_file and take no lock.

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
    std::uint64_t valid_length = 0;  // bytes up to the end of the last whole chunk
    std::uint64_t torn_bytes = 0;    // an interrupted append at the end, dropped
};

// Parses a whole file image. Damage other than a torn last chunk is an error
// naming `name` and the reason.
kivo::Result<Document> parse_document_file(std::span<const std::uint8_t> bytes, std::string_view name,
                                           FileReport* report = nullptr);
kivo::Result<Document> read_document_file(const std::string& path, FileReport* report = nullptr);
// A whole file image: header and one snapshot chunk.
std::vector<std::uint8_t> encode_document_file(Document& doc);
std::vector<std::uint8_t> encode_change_chunk(const Change& change);
// Writes `bytes` to a temporary file beside `path`, fsyncs it, renames it
// over `path` and fsyncs the directory.
kivo::Status write_file_atomically(const std::string& path, std::span<const std::uint8_t> bytes);

class DocumentFile {
public:
    // Takes the lock, then loads the file or, when there is none, creates it
    // holding an empty document. A torn tail is cut off (see report()).
    static kivo::Result<std::unique_ptr<DocumentFile>> open(const std::string& path);
    ~DocumentFile();
    DocumentFile(const DocumentFile&) = delete;
    DocumentFile& operator=(const DocumentFile&) = delete;

    Document& document() { return m_doc; }
    const std::string& path() const { return m_path; }
    const FileReport& report() const { return m_report; }

    // Appends every change committed since the last append (committing the
    // open transaction first) in one write; costs O(new changes).
    kivo::Status append();
    // Rewrites the file as one snapshot (write-temp, fsync, rename).
    kivo::Status compact();
    // True when the appended changes have outgrown the snapshot.
    bool should_compact() const;
    std::uint64_t snapshot_bytes() const { return m_snapshot_bytes; }
    std::uint64_t log_bytes() const { return m_log_bytes; }
    // Waits until everything appended so far is on disk.
    void flush();

private:
    DocumentFile() = default;
    void start_sync_thread();
    void sync_loop();
    void request_sync();

    std::string m_path;
    Document m_doc;
    FileReport m_report;
    int m_fd = -1;
    int m_lock_fd = -1;
    std::size_t m_saved_changes = 0;
    std::uint64_t m_snapshot_bytes = 0;
    std::uint64_t m_log_bytes = 0;

    // The sync thread: it takes the descriptor to sync from under the mutex
    // (a dup, so compaction may swap files meanwhile) and syncs unlocked.
    std::thread m_sync_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_synced;
    int m_sync_fd = -1;
    std::uint64_t m_requested = 0;
    std::uint64_t m_done = 0;
    bool m_stop = false;
};

}  // namespace crdt
