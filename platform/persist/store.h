#pragma once

// The toolkit's persistence service: it owns the workspace document for the
// life of the process, saves what each frame changed, and compacts the file
// at exit. Used from the UI thread only; the file's own sync thread does the
// waiting for the disk.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/crdt/document.h"
#include "platform/crdt/file.h"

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

    // Called after every frame: commits the open transaction and appends the
    // changes made since the last call; compacts once the appended changes
    // outgrow the snapshot. Does nothing when nothing changed. After a failed
    // write the changes stay in memory and are tried again after a pause that
    // grows with each failure (from 0.5 s up to 30 s), not every frame; the
    // error is returned only by the frames that tried.
    kivo::Status end_frame();
    kivo::Status end_frame(std::chrono::steady_clock::time_point now);
    // At exit: one more attempt to write every unsaved change, whatever the
    // pauses; then compacts when anything was appended since opening (a
    // failed compaction loses nothing and is not an error); then waits for
    // the disk. Fails while changes remain unsaved or a sync failed. The
    // store stays readable.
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

    Access m_access = Access::ReadWrite;
    std::optional<std::string> m_path;
    std::string m_notice;
    std::string m_notice_detail;
    std::string m_problem;
    Backoff m_append_backoff;
    Backoff m_compact_backoff;
    bool m_appended = false;                     // since opening: only then is compacting at exit worth it
    std::unique_ptr<crdt::DocumentFile> m_file;  // ReadWrite with a path
    std::unique_ptr<crdt::Document> m_doc;       // otherwise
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
