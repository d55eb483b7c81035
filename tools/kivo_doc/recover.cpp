// kivo-doc recover FILE: keep a damaged document file aside and cut the file
// back to its last whole chunk.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "platform/crdt/file.h"
#include "tools/kivo_doc/command.h"

namespace kivo_doc {
namespace {

// Must be called right after the failing call, before anything else can change errno.
std::string errno_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// A copy of the damaged file that nothing else will ever write: a new name,
// created exclusively, synced before the original is touched.
int keep_aside(const std::string& aside, const std::vector<std::uint8_t>& bytes) {
    // O_EXCL fails if the name already exists and O_NOFOLLOW refuses a symbolic link, so only a
    // new file is written; 0600 leaves it to the owner alone.
    int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return failure(errno_text(aside));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted write is retried. Any other error, or a write of zero bytes, leaves done
        // short, and that counts as failure below.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // The copy is synced before the original is cut, so the damaged bytes are on disk first.
    bool ok = done == bytes.size() && ::fsync(fd) == 0;
    // close runs even after a failed write, and a failing close also fails the copy.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(aside.c_str());
        return failure(errno_text(aside));
    }
    return 0;
}

int run(const std::vector<std::string_view>& args) {
    if (args.size() != 1) return failure("usage: kivo-doc recover FILE");
    std::string path(args[0]);
    // Only while no process writes the file.
    std::string lock = path + ".lock";
    // An exclusive, non-blocking lock on FILE.lock. EWOULDBLOCK means another process holds it.
    // The descriptor stays open, so the lock lasts until this process exits.
    int lock_fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return failure(errno_text(lock));
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0)
        return failure(errno == EWOULDBLOCK ? std::string(crdt::locked_message) : errno_text(lock));

    std::ifstream in(path, std::ios::binary);
    if (!in) return failure(path + ": no such file");
    // The whole file is read into memory, both to check it and to copy it aside.
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    crdt::FileReport report;
    auto whole = crdt::parse_document_file(bytes, path, &report, crdt::read_synced_length(path));
    // A file that parses with no torn bytes is left untouched, and the command still exits 0.
    if (whole && report.torn_bytes == 0) {
        std::printf("%s: nothing to recover\n", path.c_str());
        return 0;
    }
    // The kept prefix must itself parse; if it does not, the command stops before any copy is made
    // or any byte is cut.
    std::uint64_t cut = crdt::whole_chunks_length(bytes);
    std::span<const std::uint8_t> kept(bytes.data(), cut);
    auto recovered = crdt::parse_document_file(kept, path);
    if (!recovered) return failure("cannot recover by cutting back: " + recovered.error().message);

    char stamp[32];
    std::time_t now = std::time(nullptr);
    // A UTC stamp to the second. A second recover within the same second reuses the name, and
    // O_EXCL then fails it.
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", std::gmtime(&now));
    std::string aside = path + ".damaged-" + stamp;
    // The aside copy holds every byte of the damaged file, and it is made before the original is
    // cut.
    if (int failed = keep_aside(aside, bytes)) return failed;

    // Opened without O_CREAT or O_TRUNC, so only ftruncate shortens the file, to exactly cut
    // bytes.
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return failure(errno_text(path));
    bool ok = ::ftruncate(fd, static_cast<off_t>(cut)) == 0 && ::fsync(fd) == 0;
    // errno is captured before close, which could replace it.
    auto text = errno_text(path);
    ok = ::close(fd) == 0 && ok;
    if (!ok) return failure(text);
    std::printf("kept the damaged file as %s\ncut %s back from %zu to %llu bytes\n", aside.c_str(),
                path.c_str(), bytes.size(), static_cast<unsigned long long>(cut));
    return 0;
}

const Register reg{
    {"recover", "recover FILE", "keep a damaged file aside and cut it back to its last whole chunk", run}};

}  // namespace
}  // namespace kivo_doc
