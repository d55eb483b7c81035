/*
 * Stores blobs on disk by content at root/<first two digits>/<id>. Each blob is written to a
 * uniquely named file under root/tmp, synced, then renamed into place. An in-memory index of sizes
 * and a byte total, loaded once by a bounded scan, enforces the count and size limits. store
 * reserves room under m_mutex, writes outside the lock, then commits or releases the reservation,
 * so concurrent puts cannot together pass a limit. evict_unreferenced deletes old unreferenced
 * blobs and old temp files.
 */
#include "platform/blobstore/fs_blob_store.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/base/contract.h"
#include "platform/base/private_dirs.h"

namespace blobstore {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view temp_folder = "tmp";
constexpr std::string_view temp_suffix = ".part";

// Closes a POSIX descriptor on every path out of a function.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now and reports whether the close succeeded (it can fail after a write).
    bool reset() {
        // Once reset has run, later calls and the destructor do nothing and report success.
        if (m_fd < 0) return true;
        int rc = ::close(m_fd);
        m_fd = -1;
        return rc == 0;
    }

private:
    int m_fd;
};

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    // write may take fewer bytes than asked, so this loops. EINTR retries, and a zero return
    // counts as failure rather than looping forever.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool fsync_folder(const fs::path& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.valid() && ::fsync(fd.get()) == 0;
}

std::string random_hex(std::size_t bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        std::uint32_t value = randombytes_uniform(256);
        out.push_back(digits[value >> 4]);
        out.push_back(digits[value & 0x0f]);
    }
    return out;
}

bool is_lower_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The name must be exactly two lower-case hex digits: "3f" passes, while "3F" and "tmp" do not.
bool is_shard_name(const std::string& name) {
    return name.size() == 2 && is_lower_hex(name[0]) && is_lower_hex(name[1]);
}

// A blob file's id, when the name is one and the file sits in its shard.
std::optional<std::string> id_in_shard(const fs::path& file, std::string_view shard) {
    // Only lower-case names count, so a file named in upper case is neither indexed nor evicted. A
    // name whose first two digits differ from its shard is ignored too.
    std::string name = file.filename().string();
    if (name.size() != blob_id_length) return std::nullopt;
    for (char c : name) {
        if (!is_lower_hex(c)) return std::nullopt;
    }
    if (std::string_view(name).substr(0, 2) != shard) return std::nullopt;
    return name;
}

bool older_than_grace(const fs::path& file) {
    std::error_code ec;
    auto written = fs::last_write_time(file, ec);
    // A file whose time cannot be read counts as recent, so it is kept.
    if (ec) return false;
    return written <
           fs::file_time_type::clock::now() - std::chrono::seconds(FsBlobStore::eviction_grace_seconds);
}

}  // namespace

FsBlobStore::FsBlobStore(fs::path root, BlobLimits limits) : m_root(std::move(root)), m_limits(limits) {
    // Makes randombytes thread-safe; harmless when called again.
    KIVO_VERIFY(sodium_init() >= 0, "blobstore: libsodium failed to initialise");
}

fs::path FsBlobStore::path_of(std::string_view id) const {
    return m_root / std::string(id.substr(0, 2)) / std::string(id);
}

void FsBlobStore::load_index() {
    // call_once runs the scan at most once per store, from whichever call comes first. The scan
    // fills a local map without holding the lock.
    std::call_once(m_index_loaded, [this] {
        std::unordered_map<std::string, std::uint64_t> sizes;
        std::uint64_t visited = 0;
        std::error_code ec;
        for (fs::directory_iterator shard(m_root, ec), end; !ec && shard != end; shard.increment(ec)) {
            // Every shard and every file counts toward max_scan_entries. Past that limit the scan
            // stops, and the index holds only what was seen. An iteration error ends the loop
            // silently.
            if (++visited > m_limits.max_scan_entries) break;
            std::string shard_name = shard->path().filename().string();
            if (!is_shard_name(shard_name) || !shard->is_directory(ec)) continue;
            std::error_code inner;
            for (fs::directory_iterator file(shard->path(), inner); !inner && file != end;
                 file.increment(inner)) {
                if (++visited > m_limits.max_scan_entries) break;
                auto id = id_in_shard(file->path(), shard_name);
                std::error_code size_error;
                std::uint64_t size = id ? file->file_size(size_error) : 0;
                if (!id || size_error) continue;
                sizes[*id] = size;
            }
        }
        std::lock_guard lock(m_mutex);
        // Puts that finished while we scanned are already in m_sizes.
        for (auto& [id, size] : sizes) {
            // emplace keeps an existing entry, so the total grows only by the sizes actually
            // inserted.
            if (m_sizes.emplace(id, size).second) m_total_bytes += size;
        }
    });
}

kivo::Result<std::string> FsBlobStore::put(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > m_limits.max_blob_bytes) return kivo::fail("blob exceeds the size limit");
    return store(bytes, blob_id_of(bytes));
}

kivo::Result<std::string> FsBlobStore::put_checked(std::span<const std::uint8_t> bytes,
                                                   std::string_view expected_id) {
    // An upper-case expected id is accepted; the id stored and returned is lower case.
    auto expected = normalize_blob_id(expected_id);
    if (!expected) return kivo::fail("not a blob id");
    if (bytes.size() > m_limits.max_blob_bytes) return kivo::fail("blob exceeds the size limit");
    if (blob_id_of(bytes) != *expected) return kivo::fail("blob does not match its id");
    return store(bytes, *expected);
}

// Precondition: id is normalized, as both callers ensure.
kivo::Result<std::string> FsBlobStore::store(std::span<const std::uint8_t> bytes, const std::string& id) {
    if (m_root.empty()) return kivo::fail("blob store has no folder");
    load_index();
    // get rehashes the file, so a blob already present with the right bytes ends here. A damaged
    // one falls through and is rewritten.
    if (has(id) && get(id).has_value()) {
        std::lock_guard lock(m_mutex);
        m_fetching.erase(id);
        return id;
    }

    const std::uint64_t size = bytes.size();
    bool new_blob = false;
    {
        std::lock_guard lock(m_mutex);
        auto known = m_sizes.find(id);
        new_blob = known == m_sizes.end();
        // A damaged blob being rewritten already counts in the total, so its old size is set
        // aside.
        std::uint64_t replaced = new_blob ? 0 : known->second;
        // Reservations of writes in flight count as taken. With max_blob_count 10, 9 indexed and 1
        // reserved, 9 + 1 + 1 = 11 fails.
        if (new_blob && m_sizes.size() + m_reserved_blobs + 1 > m_limits.max_blob_count) {
            return kivo::fail("blob store is full");
        }
        // With max_total_bytes 100, a total of 60, 30 reserved and 20 to write, 60 - 0 + 30 + 20 =
        // 110 fails.
        if (m_total_bytes - replaced + m_reserved_bytes + size > m_limits.max_total_bytes) {
            return kivo::fail("blob store is full");
        }
        m_reserved_bytes += size;
        m_reserved_blobs += new_blob ? 1 : 0;
    }

    // The write runs without the lock, and the reservation holds its room meanwhile.
    kivo::Status written = write_durably(bytes, path_of(id));

    std::lock_guard lock(m_mutex);
    // The reservation is released whether or not the write succeeded.
    m_reserved_bytes -= size;
    m_reserved_blobs -= new_blob ? 1 : 0;
    if (!written) return kivo::fail(written.error().message);
    if (auto known = m_sizes.find(id); known != m_sizes.end()) m_total_bytes -= known->second;
    m_sizes[id] = size;
    m_total_bytes += size;
    m_fetching.erase(id);
    return id;
}

kivo::Status FsBlobStore::write_durably(std::span<const std::uint8_t> bytes, const fs::path& target) {
    // Attachments are the user's own: folders only they may enter, each new
    // one synced into its parent so that a blob synced into it survives.
    const fs::path temp_dir = m_root / std::string(temp_folder);
    if (!kivo::make_private_dirs(temp_dir) || !kivo::make_private_dirs(target.parent_path()))
        return kivo::fail("blob store folder cannot be created");

    // The name gets 24 random hex digits. O_EXCL makes open fail rather than reuse a name, and
    // mode 0600 leaves the file to its owner.
    const fs::path temp = temp_dir / (random_hex(12) + std::string(temp_suffix));
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) return kivo::fail("blob cannot be written");
    // The data is synced before the rename, so the final name appears only after its bytes are on
    // disk.
    bool ok = write_all(fd.get(), bytes) && ::fsync(fd.get()) == 0;
    // reset is evaluated first, so the file is always closed and a failing close fails the write.
    ok = fd.reset() && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    // On any failure up to and including the rename, the temp file is removed.
    if (!ok) {
        ::unlink(temp.c_str());
        return kivo::fail("blob cannot be written");
    }
    // The rename is only durable once the folder holding the new name is.
    if (!fsync_folder(target.parent_path())) return kivo::fail("blob cannot be written");
    return {};
}

kivo::Result<Bytes> FsBlobStore::get(std::string_view id_text) const {
    auto id = normalize_blob_id(id_text);
    if (!id) return kivo::fail("not a blob id");
    if (m_root.empty()) return kivo::fail("blob not found");
    // O_NOFOLLOW makes open fail on a symlink, and fstat on the open descriptor checks the very
    // file that will be read.
    Fd fd(::open(path_of(*id).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return kivo::fail("blob not found");
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return kivo::fail("blob not found");
    if (static_cast<std::uint64_t>(info.st_size) > m_limits.max_blob_bytes)
        return kivo::fail("blob is damaged");

    Bytes bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return kivo::fail("blob cannot be read");
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    // Content whose hash differs from its name, such as a file with a flipped bit, counts as
    // damaged, and so does a short read.
    if (done != bytes.size() || blob_id_of(bytes) != *id) return kivo::fail("blob is damaged");
    return bytes;
}

bool FsBlobStore::has(std::string_view id_text) const {
    auto id = normalize_blob_id(id_text);
    if (!id || m_root.empty()) return false;
    struct stat info {};
    // lstat does not follow symlinks, so only a regular file counts. Unlike get, this does not
    // check the contents.
    return ::lstat(path_of(*id).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

BlobState FsBlobStore::state(std::string_view id_text) const {
    auto id = normalize_blob_id(id_text);
    if (!id) return BlobState::Unavailable;
    if (has(*id)) return BlobState::Present;
    std::lock_guard lock(m_mutex);
    return m_fetching.contains(*id) ? BlobState::Fetching : BlobState::Unavailable;
}

void FsBlobStore::mark_fetching(std::string_view id_text) {
    auto id = normalize_blob_id(id_text);
    if (!id) return;
    std::lock_guard lock(m_mutex);
    // Invalid ids are ignored. The mark stays until clear_fetching or a successful store of the
    // id.
    m_fetching.insert(*id);
}

void FsBlobStore::clear_fetching(std::string_view id_text) {
    auto id = normalize_blob_id(id_text);
    if (!id) return;
    std::lock_guard lock(m_mutex);
    m_fetching.erase(*id);
}

kivo::Result<EvictReport> FsBlobStore::evict_unreferenced(const std::unordered_set<std::string>& referenced) {
    EvictReport report;
    std::error_code missing;
    if (m_root.empty() || !fs::exists(m_root, missing)) return report;
    load_index();
    std::unordered_set<std::string> keep;
    for (const auto& id : referenced) {
        // Referenced ids are normalized so case does not matter, and invalid ones are dropped.
        if (auto normal = normalize_blob_id(id)) keep.insert(*normal);
    }

    std::uint64_t visited = 0;
    std::error_code ec;
    for (fs::directory_iterator entry(m_root, ec), end; !ec && entry != end; entry.increment(ec)) {
        if (++visited > m_limits.max_scan_entries) break;
        const std::string name = entry->path().filename().string();
        std::error_code inner;
        if (name == temp_folder) {
            // Leftovers of writes that were interrupted before their rename.
            for (fs::directory_iterator file(entry->path(), inner); !inner && file != end;
                 file.increment(inner)) {
                if (++visited > m_limits.max_scan_entries) break;
                // Old temp files are deleted but not counted in the report.
                if (older_than_grace(file->path())) ::unlink(file->path().c_str());
            }
            continue;
        }
        if (!is_shard_name(name)) continue;
        for (fs::directory_iterator file(entry->path(), inner); !inner && file != end;
             file.increment(inner)) {
            if (++visited > m_limits.max_scan_entries) break;
            auto id = id_in_shard(file->path(), name);
            // A blob is kept when it is referenced, when its name is not a valid id for its shard,
            // or when it was written within the grace period.
            if (!id || keep.contains(*id) || !older_than_grace(file->path())) continue;
            std::error_code size_error;
            std::uint64_t size = file->file_size(size_error);
            // A failed unlink is skipped and leaves the index as it was; a size that could not be
            // read adds no bytes.
            if (::unlink(file->path().c_str()) != 0) continue;
            report.removed_blobs += 1;
            report.removed_bytes += size_error ? 0 : size;
            std::lock_guard lock(m_mutex);
            if (auto known = m_sizes.find(*id); known != m_sizes.end()) {
                m_total_bytes -= known->second;
                m_sizes.erase(known);
            }
        }
    }
    // Only an error while iterating the root fails the call; an error inside a folder just ends
    // that folder.
    if (ec) return kivo::fail("blob store folder cannot be read");
    return report;
}

StoreUsage FsBlobStore::usage() {
    // The index is loaded first, so blobs from earlier runs are counted.
    load_index();
    std::lock_guard lock(m_mutex);
    return {m_sizes.size(), m_total_bytes};
}

}  // namespace blobstore
