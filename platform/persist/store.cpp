/*
 * Drives the store's save cycle. Each end_frame commits the document's open transaction and
 * appends the new changes to the DocumentFile. Failed appends and failed compactions are retried
 * only after a doubling pause, kept in two separate Backoff records. A compaction moves through
 * three phases: start_compaction hands a snapshot source to a BackgroundSaver (Preparing),
 * step_compaction seals the old file's tail once the saver reports Prepared (Finishing), and the
 * Finished report returns the store to Idle. Without a file, the document lives in m_doc and
 * frames only commit.
 */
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

// Retry pauses start at half a second and double with each failure up to thirty seconds;
// Backoff::failed applies these bounds.
constexpr std::chrono::milliseconds first_pause{500};
constexpr std::chrono::milliseconds longest_pause{30'000};

// Errors meaning the write ran out of room on the device, in the quota or at the file size limit;
// these get the fixed disk_full_problem text instead of the error message.
bool is_disk_full(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

}  // namespace

// Starting from a pause of 0, the first failure gives clamp(0, 500, 30000) = 500 ms, then 1000,
// 2000 and so on until 30000 ms. ready() stays false until now plus that pause.
void Store::Backoff::failed(Clock::time_point now) {
    pause = std::clamp(pause * 2, first_pause, longest_pause);
    next = now + pause;
}

// A store dropped without close() still gets the final append and sync, but their status is
// discarded; a closed store is not closed twice.
Store::~Store() {
    if (!m_closed) (void)close();
}

crdt::Document& Store::document() {
    return m_file ? m_file->document() : *m_doc;
}

std::size_t Store::unsaved_changes() {
    return m_file ? m_file->unsaved_changes() : 0;
}

// Only reached with m_file set: it starts the append pause and picks the banner text from the
// file's last errno.
kivo::Status Store::save_failed(const kivo::Error& error, Clock::time_point now) {
    m_append_backoff.failed(now);
    m_problem =
        is_disk_full(m_file->last_errno()) ? std::string(disk_full_problem) : "Not saved: " + error.message;
    return kivo::fail(error.message);
}

kivo::Status Store::end_frame() {
    return end_frame(Clock::now());
}

// The compaction report is taken before the append. A failed compaction status is returned only
// after this frame's changes have been written, so a compaction error never holds up saving.
kivo::Status Store::end_frame(Clock::time_point now) {
    if (!m_file) {
        document().commit();
        return {};
    }
    // The compaction goes first: when it just finished, this frame's
    // changes go into the new file.
    kivo::Status compacted = step_compaction(now, Wait::No);
    // Inside the pause the disk is not touched: a failure at t0 with a 500 ms pause holds every
    // frame until t0 + 500 ms.
    if (!m_append_backoff.ready(now)) {
        // The changes wait in memory; keep the transaction closed so that
        // each frame stays its own change.
        document().commit();
        return compacted;
    }
    if (m_phase == SavePhase::Finishing) {
        // The saver is carrying the old file's last changes over; this
        // frame's changes go into the new file once it has the name.
        document().commit();
        return compacted;
    }
    auto st = m_file->append();
    if (!st) return save_failed(st.error(), now);
    m_append_backoff.succeeded();
    m_problem.clear();
    // A compaction error is reported only after a successful append, and no new compaction starts
    // in that same frame.
    if (!compacted) return compacted;
    // A new compaction starts only when the file asks for one, none is running, and the compaction
    // pause is over.
    if (m_file->should_compact() && m_phase == SavePhase::Idle && m_compact_backoff.ready(now))
        return start_compaction(now);
    return {};
}

kivo::Status Store::start_compaction(Clock::time_point now) {
    if (!m_file || m_phase != SavePhase::Idle) return {};
    // needs_rewrite takes the foreground path: compact() rewrites from memory and the saver thread
    // is not involved.
    if (m_file->needs_rewrite()) {
        // A failed sync left the file's bytes uncertain, so they cannot be
        // the snapshot; only the document in memory can. Rare enough to
        // take the time here.
        auto st = m_file->compact();
        if (!st) return compaction_failed(st, now);
        m_compact_backoff.succeeded();
        return {};
    }
    auto source = m_file->begin_compaction();
    if (!source) return compaction_failed(kivo::fail(source.error().message), now);
    // The saver thread is made on the first compaction and kept for later ones.
    if (!m_saver) m_saver = std::make_unique<BackgroundSaver>(m_wake);
    m_saver->prepare(std::move(*source));
    m_phase = SavePhase::Preparing;
    m_save_started = now;
    return {};
}

kivo::Status Store::compaction_failed(kivo::Status st, Clock::time_point now) {
    // Every change stays in the old file: a failed compaction loses nothing,
    // it is only tried again later rather than every frame.
    m_compact_backoff.failed(now);
    return st;
}

kivo::Status Store::step_compaction(Clock::time_point now, Wait wait) {
    if (m_phase == SavePhase::Idle) return {};
    // With Wait::No the call returns success at once while the saver has no report; Wait::Yes
    // blocks until one arrives, which close() relies on.
    auto report = wait == Wait::Yes ? std::optional(m_saver->wait()) : m_saver->poll();
    if (!report) return {};
    if (auto* prepared = std::get_if<BackgroundSaver::Prepared>(&*report)) {
        if (!prepared->status) {
            m_file->abandon_compaction();
            m_phase = SavePhase::Idle;
            return compaction_failed(prepared->status, now);
        }
        // Sealing fixes where the old file's appended tail ends, so the saver can carry exactly
        // that tail into the new file.
        auto tail_end = m_file->seal_compaction();
        if (!tail_end) {
            m_file->abandon_compaction();
            m_saver->drop();
            // Even when abandoned, the phase moves to Finishing, so the store returns to Idle only
            // through a Finished report.
            m_phase = SavePhase::Finishing;
            return compaction_failed(kivo::fail(tail_end.error().message), now);
        }
        m_saver->finish(*tail_end);
        m_phase = SavePhase::Finishing;
        return {};
    }
    // Any report that is not Prepared is Finished. The phase is set to Idle before end_compaction,
    // whether that call succeeds or not.
    auto& finished = std::get<BackgroundSaver::Finished>(*report);
    m_phase = SavePhase::Idle;
    auto st = m_file->end_compaction(finished.outcome);
    if (!st) return compaction_failed(st, now);
    m_compact_backoff.succeeded();
    return {};
}

bool Store::saving_slowly(Clock::time_point now) const {
    return m_phase != SavePhase::Idle && now - m_save_started >= saving_notice_after;
}

void Store::set_wake(std::function<void()> wake) {
    m_wake = std::move(wake);
}

kivo::Status Store::close() {
    m_closed = true;
    if (!m_file) return {};
    while (m_phase != SavePhase::Idle) (void)step_compaction(Clock::now(), Wait::Yes);
    auto st = m_file->append();
    if (!st) {
        (void)save_failed(st.error(), Clock::now());
    } else {
        m_problem.clear();
        // This compaction runs in the foreground and its result is ignored: a failure leaves the
        // changes in the appended file.
        if (m_file->should_compact()) (void)m_file->compact();
    }
    // The flush runs even after a failed append, so anything written earlier still reaches the
    // disk.
    auto synced = m_file->flush();
    // The copy's name is the path plus ".unsaved-" and the current Unix time in seconds. When
    // writing the copy fails, the plain append error is returned.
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
    // ReadOnly stores never create, lock or write anything. A stat failing with ENOENT means an
    // empty document; any other failure is left for the reader to report.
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
    // A file in an older format is rewritten in the current one straight away; if that fails, the
    // whole open fails.
    if (report.version != crdt::file_version) {
        auto st = s->m_file->compact();
        if (!st) return kivo::fail(st.error().message);
    }
    return s;
}

}  // namespace kivo_persist
