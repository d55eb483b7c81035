#pragma once

// The toolkit's persistence service: it owns the workspace document for the
// life of the process, saves what each frame changed, and compacts the file
// in the background when its log of changes has grown. Used from the UI
// thread only; the file's own sync thread does the waiting for the disk, and
// a saver thread (background_saver.h) does the compacting.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/crdt/document.h"
#include "platform/crdt/file.h"
#include "platform/persist/background_saver.h"

namespace kivo_persist {

// The toolkit's two persistence arguments: who is opening, and how.
struct AppInfo {
    std::string app_id;  // reverse-domain application id
};

enum class Access {
    ReadWrite,  // the interactive application: lock the file, save every frame
    ReadOnly,   // view-only, screenshot mode and tools: read what is there, never write
};

// What the user is told when opening dropped the tail of a save that a crash
// or power cut interrupted.
inline constexpr std::string_view interrupted_save_notice = "an interrupted save was dropped";
// What the user is told while changes cannot be written because the disk
// (or the user's quota, or the file size limit) is full.
inline constexpr std::string_view disk_full_problem = "Not saved: the disk is full";
// What the window shows while a save has been running for a while
// (saving_slowly()).
inline constexpr std::string_view saving_notice = "Saving…";
// A save shorter than this goes unmentioned.
inline constexpr std::chrono::milliseconds saving_notice_after{500};

class Store {
public:
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    crdt::Document& document();
    // The document file, when there is one.
    const std::optional<std::string>& path() const { return m_path; }
    Access access() const { return m_access; }
    // What opening had to repair, for the window to show once ("" when
    // nothing): interrupted_save_notice when the tail of a save that a crash
    // interrupted was dropped. notice_detail() names the file and the bytes.
    const std::string& notice() const { return m_notice; }
    const std::string& notice_detail() const { return m_notice_detail; }

    // Why changes are not on disk right now, for a banner ("" when every
    // change is written): disk_full_problem on a full disk, else "Not saved: "
    // and the reason. It clears itself once a later attempt succeeds.
    const std::string& save_problem() const { return m_problem; }
    // Changes kept in memory that are not in the file yet.
    std::size_t unsaved_changes();

    // Called after every frame: commits the open transaction, takes the
    // report of a background compaction when one is ready, and appends the
    // changes made since the last call; starts a background compaction once
    // the appended changes outgrow the snapshot. Costs O(changes of the
    // frame), never the size of the document. After a failed write the
    // changes stay in memory and are tried again after a pause that grows
    // with each failure (from 0.5 s up to 30 s), not every frame; the error
    // is returned only by the frames that tried. While a compaction carries
    // the last appended changes into its new file (a few milliseconds),
    // the frame's changes wait in memory and go out with a later frame.
    kivo::Status end_frame();
    kivo::Status end_frame(std::chrono::steady_clock::time_point now);
    // Starts a background compaction now, unless one is running (for idle
    // moments, tools and benchmarks); end_frame() finishes it.
    kivo::Status start_compaction(std::chrono::steady_clock::time_point now);
    // A background compaction has been running since `now - since`, for at
    // least saving_notice_after: the window shows saving_notice meanwhile.
    bool saving_slowly(std::chrono::steady_clock::time_point now) const;
    bool saving() const { return m_phase != SavePhase::Idle; }
    // Called on the saver thread whenever a background compaction needs the
    // next end_frame() to go on; it must only post (e.g. an event that wakes
    // an idle UI loop). Set it once, right after opening.
    void set_wake(std::function<void()> wake);
    // At exit: waits for a background compaction that is running, then one
    // more attempt to write every unsaved change, whatever the pauses; then
    // compacts only when the appended changes have outgrown the snapshot (a
    // small tail is cheaper to replay at the next start than to rewrite the
    // whole file now; a failed compaction loses nothing and is not an
    // error); then waits for the disk. Fails while changes remain unsaved or
    // a sync failed. The store stays readable.
    kivo::Status close();

private:
    friend kivo::Result<std::unique_ptr<Store>> open(const AppInfo&, Access);
    friend kivo::Result<std::unique_ptr<Store>> open_migrating(const AppInfo&, Access, const std::string&);
    Store() = default;

    // Retries after failures: each failure doubles the pause.
    struct Backoff {
        std::chrono::steady_clock::time_point next{};
        std::chrono::milliseconds pause{0};
        bool ready(std::chrono::steady_clock::time_point now) const { return now >= next; }
        void failed(std::chrono::steady_clock::time_point now);
        void succeeded() { pause = std::chrono::milliseconds(0); }
    };
    kivo::Status save_failed(const kivo::Error& error, std::chrono::steady_clock::time_point now);
    // Takes the saver's report (waiting for it when told) and moves the
    // compaction on.
    enum class SavePhase { Idle, Preparing, Finishing };
    enum class Wait { No, Yes };
    kivo::Status step_compaction(std::chrono::steady_clock::time_point now, Wait wait);
    kivo::Status compaction_failed(kivo::Status st, std::chrono::steady_clock::time_point now);

    Access m_access = Access::ReadWrite;
    std::optional<std::string> m_path;
    std::string m_notice;
    std::string m_notice_detail;
    std::string m_problem;
    Backoff m_append_backoff;
    Backoff m_compact_backoff;
    std::unique_ptr<crdt::DocumentFile> m_file;  // ReadWrite with a path
    SavePhase m_phase = SavePhase::Idle;
    std::chrono::steady_clock::time_point m_save_started{};
    std::function<void()> m_wake;
    std::unique_ptr<BackgroundSaver> m_saver;  // started with the first compaction
    std::unique_ptr<crdt::Document> m_doc;     // otherwise
    bool m_closed = false;
};

using OpenResult = kivo::Result<std::unique_ptr<Store>>;

// A document kept in memory only: nothing is saved.
OpenResult open(const AppInfo& app, Access access);
// The document in the file at `path`. With ReadWrite it is created (with its
// directory, mode 0700) when missing, files written by older versions of the
// format are rewritten in the current one, and a second process gets the
// error "workspace is open in another Kivo Chat process". With ReadOnly
// nothing is created, locked or written, so it works on read-only media and
// beside a running writer; a missing file is an empty document in memory. A
// damaged file is an error naming the file and the reason, and is left
// untouched.
OpenResult open_migrating(const AppInfo& app, Access access, const std::string& path);

}  // namespace kivo_persist
