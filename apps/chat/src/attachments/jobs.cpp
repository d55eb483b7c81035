/*
 * Lists and reads files from an attachment folder and imports bytes into the global blob store.
 * Listing scans the folder and one level of real subfolders, takes regular files and symlinks
 * resolving inside the folder, sorts by case-folded name and trims to a limit. Reading opens the
 * file non-blocking, checks type and size with fstat, confirms through /proc that the descriptor
 * lies inside the folder when one is given, and reads with a bound. Importing stores the bytes,
 * reads them back and compares them before reporting the new id.
 */
#include "apps/chat/src/attachments/jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "apps/chat/src/attachments/attachment_folder.h"
#include "apps/chat/src/attachments/file_kind.h"
#include "platform/blobstore/global_store.h"

namespace chat::attachments {
namespace fs = std::filesystem;
namespace {

constexpr const char* not_shareable = "file is not shareable or exceeds 32 MiB";

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A size that cannot be read becomes 0 instead of failing the listing; the video flag comes from
// the repaired display name.
ListingEntry entry_for(const fs::directory_entry& entry) {
    std::error_code ec;
    std::uint64_t size = entry.file_size(ec);
    std::string name = display_name(entry.path());
    bool video = is_video_name(name);
    return {entry.path().string(), std::move(name), ec ? 0 : size, video};
}

// A regular file, or a symlink that resolves to one inside the folder.
bool is_listable_file(const fs::directory_entry& entry, const fs::path& real_folder) {
    std::error_code ec;
    // symlink_status inspects the entry itself, so a symlink is not followed before its target is
    // checked.
    fs::file_status own = entry.symlink_status(ec);
    if (ec) return false;
    if (fs::is_regular_file(own)) return true;
    if (!fs::is_symlink(own)) return false;
    // canonical follows the whole symlink chain, so a link to a link that leads outside the folder
    // is caught by is_inside.
    fs::path target = fs::canonical(entry.path(), ec);
    return !ec && is_inside(real_folder, target) && fs::is_regular_file(target, ec);
}

bool is_real_folder(const fs::directory_entry& entry) {
    std::error_code ec;
    // Symlinked directories do not count as real folders here, so the scan never follows a link
    // into another tree.
    return fs::is_directory(entry.symlink_status(ec)) && !ec;
}

// Owns a file descriptor and closes it on destruction; a negative value means there is nothing to
// close. It cannot be copied, so a descriptor is never closed twice.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Where the opened file really is: checked on the descriptor itself, so a
// path swapped for a symlink after the first check cannot escape the folder.
bool opened_inside(int fd, const fs::path& real_folder) {
    std::error_code ec;
    // On Linux, /proc/self/fd/N is a symlink to the opened file's path; failing to read it counts
    // as outside.
    fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return !ec && is_inside(real_folder, real);
}

// Reads at most `limit` + 1 bytes, so a file that grew past the limit shows.
kivo::Result<blobstore::Bytes> read_bounded(int fd, std::uint64_t limit, std::uint64_t expected) {
    blobstore::Bytes bytes;
    // The buffer starts at the fstat size plus one. For example, expected 10 gives 11 bytes. A
    // full buffer doubles, capped at limit + 1, and a full buffer of limit + 1 bytes stops the
    // loop, so the caller sees a size above the limit.
    bytes.resize(static_cast<std::size_t>(std::min(expected, limit) + 1));
    std::size_t done = 0;
    while (true) {
        if (done == bytes.size()) {
            if (bytes.size() > limit) break;
            bytes.resize(std::min<std::size_t>(bytes.size() * 2, static_cast<std::size_t>(limit + 1)));
        }
        ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        // Interrupted reads are retried; end of file ends the loop.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return kivo::fail("could not read file");
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    // Shrinks to what was read, so a file that shrank after fstat yields fewer bytes.
    bytes.resize(done);
    return bytes;
}

}  // namespace

// Scans the canonical folder and its real subfolders one level deep, stopping once
// listing_collect_limit entries are gathered in total.
kivo::Result<std::vector<ListingEntry>> collect_attachment_files(const fs::path& folder) {
    std::error_code ec;
    const fs::path real_folder = fs::canonical(folder, ec);
    fs::directory_iterator top(real_folder, ec);
    if (ec) return kivo::fail("workspace is unavailable");

    std::vector<ListingEntry> files;
    for (fs::directory_iterator end; top != end && files.size() < listing_collect_limit; top.increment(ec)) {
        if (is_real_folder(*top)) {
            // A subfolder that cannot be opened or fails midway only ends that subfolder's scan;
            // it does not fail the listing.
            std::error_code inner;
            for (fs::directory_iterator sub(top->path(), inner);
                 !inner && sub != end && files.size() < listing_collect_limit; sub.increment(inner)) {
                if (is_listable_file(*sub, real_folder)) files.push_back(entry_for(*sub));
            }
        } else if (is_listable_file(*top, real_folder)) {
            files.push_back(entry_for(*top));
        }
        if (ec) break;
    }
    // An error from the top-level iterator fails the whole listing, even when entries were already
    // gathered.
    if (ec) return kivo::fail("workspace is unavailable");
    return files;
}

kivo::Result<std::vector<ListingEntry>> list_attachments(const fs::path& folder) {
    auto files = collect_attachment_files(folder);
    if (!files) return files;
    // Lower-cased names are computed once as keys instead of in every comparison; the entries are
    // moved out of the collected list.
    std::vector<std::pair<std::string, ListingEntry>> keyed;
    keyed.reserve(files->size());
    for (auto& file : *files) keyed.emplace_back(lower_ascii(file.name), std::move(file));
    // Equal names (in different subfolders) fall back to the path, so the
    // order never depends on the order the folder was read in.
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.path < b.second.path;
    });
    std::vector<ListingEntry> kept;
    // Only the first listing_keep_limit entries in sorted order are kept.
    for (std::size_t i = 0; i < keyed.size() && i < listing_keep_limit; ++i)
        kept.push_back(std::move(keyed[i].second));
    return kept;
}

namespace {

// A regular file's bytes, non-empty and at most max_attachment_bytes; with
// `real_folder`, only when the opened file lies inside it.
kivo::Result<blobstore::Bytes> read_regular_file(const fs::path& path, const fs::path* real_folder) {
    // Non-blocking, so a FIFO cannot stall the job.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info {};
    // fstat runs on the descriptor, so the type and size checks apply to the file actually opened,
    // not to whatever the path names later.
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) return kivo::fail("file is unavailable");
    // A size over the limit is refused before any byte is read.
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > max_attachment_bytes ||
        (real_folder && !opened_inside(fd.get(), *real_folder))) {
        return kivo::fail(not_shareable);
    }

    auto bytes = read_bounded(fd.get(), max_attachment_bytes, static_cast<std::uint64_t>(info.st_size));
    if (!bytes) return kivo::fail(bytes.error().message);
    if (bytes->empty()) return kivo::fail("file is empty");
    // Catches a file that grew past the limit after fstat, through the extra byte read_bounded
    // allows.
    if (bytes->size() > max_attachment_bytes) return kivo::fail("file exceeds 32 MiB");
    return bytes;
}

}  // namespace

kivo::Result<blobstore::Bytes> read_shareable_file(const fs::path& folder, const fs::path& path) {
    std::error_code ec;
    const fs::path real_folder = fs::canonical(folder, ec);
    // The path is checked before opening and the opened descriptor again afterwards, so a swap
    // between the two cannot point outside the folder.
    if (ec || !resolves_inside(real_folder, path)) return kivo::fail(not_shareable);

    return read_regular_file(path, &real_folder);
}

kivo::Result<blobstore::Bytes> read_chosen_file(const fs::path& path) {
    // Accepts any readable, non-empty regular file within the size limit, with no folder
    // restriction.
    return read_regular_file(path, nullptr);
}

kivo::Result<ImportedFile> import_bytes(std::string name, const blobstore::Bytes& bytes) {
    if (name.empty()) name = "file";
    // Dimensions are sniffed from the bytes before storing; only the width and height are used.
    blobstore::MediaInfo media = blobstore::sniff(bytes);
    auto id = blobstore::put(bytes);
    if (!id) return kivo::fail("shared content store refused the attachment");
    // The stored copy is read back and compared byte for byte before the id is reported.
    auto stored = blobstore::get(*id);
    if (!stored || *stored != bytes) return kivo::fail("shared byte verification failed");

    bool video = is_video_name(name);
    // The video flag comes from the name, not from the sniffed content.
    return ImportedFile{std::move(name), std::move(*id), bytes.size(), media.width, media.height, video};
}

kivo::Result<ImportedFile> import_attachment(const fs::path& folder, const fs::path& path) {
    auto bytes = read_shareable_file(folder, path);
    if (!bytes) return kivo::fail(bytes.error().message);
    // The imported name is the path's repaired file name.
    return import_bytes(display_name(path), *bytes);
}

}  // namespace chat::attachments
