#pragma once

// FsBlobStore: content-addressed blobs in a folder on the local disk.
//
// Layout: <root>/<first two digits of the id>/<id>, plus <root>/tmp for
// writes in progress. A blob is written to a fresh file in tmp, fsynced and
// renamed into place (then its folder is fsynced), so a crash never leaves a
// partial file under an id. `get` hashes what it reads and refuses bytes
// that no longer match their id.
//
// Thread safety: every member may be called from any thread. One mutex
// guards only the in-memory accounting (sizes per id, totals, the set of
// blobs being fetched) and is never held across file I/O, so `has` and
// `state` stay cheap enough for a UI thread.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/base/result.h"
#include "platform/blobstore/blob_id.h"

namespace blobstore {

// The four bounds of a store, in the order the constructor takes them.
struct BlobLimits {
    std::uint64_t max_blob_bytes = 33'554'432;    // one blob (32 MiB)
    std::uint64_t max_total_bytes = 268'435'456;  // all blobs together (256 MiB)
    std::uint64_t max_blob_count = 8'192;         // number of blobs
    std::uint64_t max_scan_entries = 16'384;      // directory entries one scan or eviction visits
    bool operator==(const BlobLimits&) const = default;
};

// What the store can say about one id; the numbers are part of the contract.
enum class BlobState : int {
    Present = 0,      // the bytes are on disk
    Fetching = 1,     // announced with `mark_fetching` and not yet stored
    Unavailable = 2,  // neither (or not a blob id at all)
};

struct EvictReport {
    std::uint64_t removed_blobs = 0;
    std::uint64_t removed_bytes = 0;
    bool operator==(const EvictReport&) const = default;
};

struct StoreUsage {
    std::uint64_t blobs = 0;
    std::uint64_t bytes = 0;
    bool operator==(const StoreUsage&) const = default;
};

class FsBlobStore {
public:
    // Blobs younger than this are never evicted: a blob that was just put is
    // usually about to be referenced by the message that carries it.
    static constexpr std::int64_t eviction_grace_seconds = 3600;

    // Creates nothing yet; folders appear with the first write. With an
    // empty `root` every write fails and nothing is found.
    FsBlobStore(std::filesystem::path root, BlobLimits limits);

    FsBlobStore(const FsBlobStore&) = delete;
    FsBlobStore& operator=(const FsBlobStore&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    const BlobLimits& limits() const { return m_limits; }

    // Stores the bytes and answers their id. Storing bytes that are already
    // present rewrites them only when the stored copy is damaged.
    kivo::Result<std::string> put(std::span<const std::uint8_t> bytes);
    // As `put`, but only when the bytes hash to `expected_id` (either case);
    // used for bytes that arrive from elsewhere under a claimed id.
    kivo::Result<std::string> put_checked(std::span<const std::uint8_t> bytes, std::string_view expected_id);
    // The stored bytes, verified against their id.
    kivo::Result<Bytes> get(std::string_view id) const;
    bool has(std::string_view id) const;
    BlobState state(std::string_view id) const;

    // Announces that the bytes of `id` are on their way (state Fetching)
    // until they are stored or `clear_fetching` is called.
    void mark_fetching(std::string_view id);
    void clear_fetching(std::string_view id);

    // Removes every blob whose id is not in `referenced` and that is older
    // than the grace period, and leftovers of interrupted writes. Visits at
    // most `max_scan_entries` directory entries per call.
    kivo::Result<EvictReport> evict_unreferenced(const std::unordered_set<std::string>& referenced);

    StoreUsage usage();

private:
    std::filesystem::path path_of(std::string_view id) const;
    void load_index();
    kivo::Result<std::string> store(std::span<const std::uint8_t> bytes, const std::string& id);
    kivo::Status write_durably(std::span<const std::uint8_t> bytes, const std::filesystem::path& target);

    const std::filesystem::path m_root;
    const BlobLimits m_limits;

    std::once_flag m_index_loaded;
    mutable std::mutex m_mutex;  // guards the members below; never held across I/O
    std::unordered_map<std::string, std::uint64_t> m_sizes;
    std::uint64_t m_total_bytes = 0;
    std::uint64_t m_reserved_bytes = 0;
    std::uint64_t m_reserved_blobs = 0;
    std::unordered_set<std::string> m_fetching;
};

}  // namespace blobstore
