#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/crdt/file.h"
#include "platform/crdt/file_io.h"

namespace crdt {

using kivo::fail;
using namespace file_io;

OwnedFd::~OwnedFd() {
    if (m_fd >= 0) ::close(m_fd);
}

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

namespace {

// The bytes appended to the old file while the new one was written: whole
// change chunks whose checksums hold. They were read back from the file, so
// they are checked before the new file vouches for them.
kivo::Status check_tail(std::span<const std::uint8_t> tail, const std::string& path) {
    std::size_t pos = 0;
    while (pos < tail.size()) {
        auto left = tail.size() - pos;
        if (left < chunk_header_size || crc(tail.subspan(pos, 9)) != get_u32(&tail[pos + 9]) ||
            tail[pos] != static_cast<std::uint8_t>(ChunkKind::Change))
            return fail(path + ": a damaged change chunk appended during the compaction");
        std::uint32_t len = get_u32(&tail[pos + 1]);
        if (left - chunk_header_size < len ||
            crc(tail.subspan(pos + chunk_header_size, len)) != get_u32(&tail[pos + 5]))
            return fail(path + ": a damaged change chunk appended during the compaction");
        pos += chunk_header_size + len;
    }
    return {};
}

}  // namespace

kivo::Result<std::unique_ptr<CompactedFile>> CompactedFile::prepare(CompactionSource source) {
    std::vector<std::uint8_t> image;
    {
        auto bytes = read_range(source.data.get(), 0, source.length, source.path);
        if (!bytes) return fail(bytes.error().message);
        FileReport report;
        auto doc = parse_document_file(*bytes, source.path, &report, std::nullopt, source.actor);
        if (!doc) return fail(doc.error().message);
        if (report.valid_length != source.length)
            return fail(source.path + ": the file changed under the compaction (not compacted)");
        // A damaged part would be left out of the new file; keep the old one.
        if (auto whole = doc->check_whole(); !whole)
            return fail(source.path + ": " + whole.error().message + " (not compacted)");
        bytes->clear();
        bytes->shrink_to_fit();
        image = encode_document_file(*doc);
    }
    std::unique_ptr<CompactedFile> c(new CompactedFile());
    c->m_temp = source.path + std::string(temp_marker) + "-" + random_suffix();
    int fd = ::open(c->m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        auto e = fail(errno_text(c->m_temp));
        c->m_temp.clear();  // not ours to remove
        return fail(e.error().message);
    }
    c->m_fd = OwnedFd(fd);
    c->m_source = std::move(source);
    // Synced now, so that sealing (appends wait meanwhile) only waits for the tail.
    if (auto st = write_all(fd, image); !st) return fail(c->m_temp + ": " + st.error().message);
    if (::fdatasync(fd) != 0) return fail(errno_text("fdatasync " + c->m_temp));
    c->m_length = image.size();
    c->m_generation = file_generation(image);
    return c;
}

CompactedFile::~CompactedFile() {
    if (!m_renamed && !m_temp.empty()) ::unlink(m_temp.c_str());
}

CompactionOutcome CompactedFile::finish(std::uint64_t tail_end) {
    CompactionOutcome out;
    auto failed = [&](kivo::Status st) {
        out.error_number = errno;
        out.status = std::move(st);
        return out;
    };
    auto tail = read_range(m_source.data.get(), m_source.length, tail_end, m_source.path);
    if (!tail) return failed(fail(tail.error().message));
    if (auto st = check_tail(*tail, m_source.path); !st) return failed(st);
    if (auto st = write_all(m_fd.get(), *tail); !st) return failed(fail(m_temp + ": " + st.error().message));
    if (::fsync(m_fd.get()) != 0) return failed(fail(errno_text("fsync " + m_temp)));
    auto id = identity_of_fd(m_fd.get());
    if (!id) return failed(fail(errno_text(m_temp)));
    // close() can report a write the file system failed late (NFS, quotas).
    if (::close(m_fd.release()) != 0) return failed(fail(errno_text("close " + m_temp)));
    if (::rename(m_temp.c_str(), m_source.path.c_str()) != 0)
        return failed(fail(errno_text("rename " + m_temp)));
    m_renamed = true;
    out.renamed = true;
    out.written = *id;
    out.length = m_length + tail->size();
    out.snapshot_bytes = m_length - header_size - chunk_header_size;
    out.tail_bytes = tail->size();
    out.generation = m_generation;
    if (auto st = sync_directory_of(m_source.path); !st) return failed(st);
    return out;
}

}  // namespace crdt
