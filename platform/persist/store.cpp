#include "platform/persist/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/base/private_dirs.h"

namespace kivo_persist {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds first_pause{500};
constexpr std::chrono::milliseconds longest_pause{30'000};

bool is_disk_full(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

}  // namespace

void Store::Backoff::failed(Clock::time_point now) {
    pause = std::clamp(pause * 2, first_pause, longest_pause);
    next = now + pause;
}

Store::~Store() {
    if (!m_closed) (void)close();
}

crdt::Document& Store::document() {
    return m_file ? m_file->document() : *m_doc;
}

std::size_t Store::unsaved_changes() {
    return m_file ? m_file->unsaved_changes() : 0;
}

kivo::Status Store::save_failed(const kivo::Error& error, Clock::time_point now) {
    m_append_backoff.failed(now);
    m_problem =
        is_disk_full(m_file->last_errno()) ? std::string(disk_full_problem) : "Not saved: " + error.message;
    return kivo::fail(error.message);
}

kivo::Status Store::end_frame() {
    return end_frame(Clock::now());
}

kivo::Status Store::end_frame(Clock::time_point now) {
    if (!m_file) {
        document().commit();
        return {};
    }
    if (!m_append_backoff.ready(now)) {
        // The changes wait in memory; keep the transaction closed so that
        // each frame stays its own change.
        document().commit();
        return {};
    }
    bool pending = m_file->unsaved_changes() > 0;
    auto st = m_file->append();
    if (!st) return save_failed(st.error(), now);
    m_appended = m_appended || pending;
    m_append_backoff.succeeded();
    m_problem.clear();
    if (m_file->should_compact() && m_compact_backoff.ready(now)) {
        // Every change is in the file already: a failed compaction loses
        // nothing, it is only tried again later rather than every frame.
        st = m_file->compact();
        if (!st) {
            m_compact_backoff.failed(now);
            return st;
        }
        m_compact_backoff.succeeded();
    }
    return {};
}

kivo::Status Store::close() {
    m_closed = true;
    if (!m_file) return {};
    bool pending = m_file->unsaved_changes() > 0;
    auto st = m_file->append();
    if (!st) {
        (void)save_failed(st.error(), Clock::now());
    } else {
        m_appended = m_appended || pending;
        m_problem.clear();
        if (m_appended) (void)m_file->compact();
    }
    auto synced = m_file->flush();
    if (!st && m_file->stopped() && m_file->unsaved_changes() > 0) {
        // The file at the path is no longer ours, so the changes cannot go
        // there; keep the whole document beside it rather than lose them.
        auto kept = *m_path + ".unsaved-" + std::to_string(std::time(nullptr));
        auto image = crdt::encode_document_file(m_file->document());
        if (crdt::write_file_atomically(kept, image))
            return kivo::fail(st.error().message + "; the unsaved changes are kept in " + kept);
    }
    if (!st) return st;
    if (!synced) {
        m_problem = "Not saved: " + synced.error().message;
        return synced;
    }
    return {};
}

OpenResult open(const AppInfo&, Access access) {
    std::unique_ptr<Store> s(new Store());
    s->m_access = access;
    s->m_doc = std::make_unique<crdt::Document>();
    return s;
}

OpenResult open_migrating(const AppInfo&, Access access, const std::string& path) {
    std::unique_ptr<Store> s(new Store());
    s->m_access = access;
    s->m_path = path;
    if (access == Access::ReadOnly) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
            s->m_doc = std::make_unique<crdt::Document>();
            return s;
        }
        crdt::FileReport report;
        auto doc = crdt::read_document_file(path, &report);
        if (!doc) return kivo::fail(doc.error().message);
        if (report.torn_bytes > 0) {
            s->m_notice = interrupted_save_notice;
            s->m_notice_detail =
                path + ": ignored an interrupted save (" + std::to_string(report.torn_bytes) + " bytes)";
        }
        s->m_doc = std::make_unique<crdt::Document>(std::move(*doc));
        return s;
    }

    if (auto made = kivo::make_private_dirs(fs::path(path).parent_path()); !made)
        return kivo::fail(made.error().message);
    auto file = crdt::DocumentFile::open(path);
    if (!file) return kivo::fail(file.error().message);
    s->m_file = std::move(*file);
    const auto& report = s->m_file->report();
    if (report.torn_bytes > 0) {
        s->m_notice = interrupted_save_notice;
        s->m_notice_detail =
            path + ": dropped an interrupted save (" + std::to_string(report.torn_bytes) + " bytes)";
    }
    if (report.version != crdt::file_version) {
        auto st = s->m_file->compact();
        if (!st) return kivo::fail(st.error().message);
    }
    return s;
}

}  // namespace kivo_persist
