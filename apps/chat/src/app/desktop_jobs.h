#pragma once

// What the window does on the user's behalf with files outside the
// workspace, on the background executor so that no frame waits for a disk
// or another program: sharing a file dropped on the window or a picture
// pasted from the clipboard, and copying a received attachment out of the
// blob store to open it with the desktop's handler or to keep it where the
// user says in the desktop's save dialog.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/chat/src/attachments/sharing_state.h"
#include "apps/chat/src/records/records.h"
#include "platform/base/result.h"
#include "platform/ui/executor.h"

namespace chat::app {

// How links and files reach the desktop's handlers; tests record instead.
struct DesktopOpeners {
    std::function<kivo::Status(const std::string& uri)> open_uri;
    std::function<kivo::Status(const std::string& path)> open_file;
    // The desktop's own (GIO's) handlers.
    static DesktopOpeners system();
};

// Where exported attachments go: a private copy to open; a copy to keep
// goes where the user says in the desktop's save dialog, or to the
// downloads folder when no dialog answers.
struct ExportFolders {
    std::filesystem::path open;
    std::filesystem::path save;
    // The D-Bus address of the session bus whose file-chooser portal asks
    // where to save; empty: never ask, save into `save`.
    std::string chooser_bus;
    // $XDG_CACHE_HOME/kivo-chat/open, the XDG downloads folder (the home
    // folder when none is set up) and the session bus.
    static ExportFolders of_user();
};

enum class ExportPurpose { Open, Save };

struct ExportResult {
    ExportPurpose purpose = ExportPurpose::Open;
    std::string name;  // the attachment's name as the message shows it
    kivo::Result<std::filesystem::path> path;
    // The user closed the save dialog without choosing: nothing was written
    // and there is nothing to say.
    bool cancelled = false;
};

// A file name that is safe to create in a folder of ours from a name a
// stranger chose: no folder parts, no leading dots, no control characters,
// at most 160 bytes (cut on a character boundary); "attachment" when
// nothing is left.
std::string safe_file_name(std::string_view name);

// Creates `name` in `folder` without replacing anything: "name.ext", then
// "name (1).ext", "name (2).ext" ...; writes `bytes` and answers the path.
kivo::Result<std::filesystem::path> write_new_file(const std::filesystem::path& folder, std::string_view name,
                                                   const std::vector<std::uint8_t>& bytes);

// Writes `bytes` to exactly `path`, which the user chose and agreed to
// replace: into a new file beside it, renamed over it once complete, so a
// failed write (a full disk) leaves the old file whole. Where the folder
// refuses new files, writes the file in place.
kivo::Result<std::filesystem::path> write_chosen_file(const std::filesystem::path& path,
                                                      const std::vector<std::uint8_t>& bytes);

// Whether the desktop may be asked to open a received file of this name:
// not launchers and scripts a handler could run.
bool may_open_received(std::string_view name);

class DesktopJobs {
public:
    // `executor` must outlive this object.
    DesktopJobs(kivo_ui::BackgroundExecutor& executor, ExportFolders folders);
    // Closes an open save dialog and waits for its job.
    ~DesktopJobs();
    DesktopJobs(const DesktopJobs&) = delete;
    DesktopJobs& operator=(const DesktopJobs&) = delete;

    // Shares a dropped file: read from anywhere the user could pick it, with
    // the size limit of every attachment.
    void import_dropped(attachments::ImportJob job);
    // Shares the clipboard's picture; fails when it holds none.
    void import_clipboard_picture(attachments::ImportJob job);
    // Copies the attachment's blob into the folder for `purpose`; a copy to
    // keep first asks the user where, on a thread of its own, since the
    // dialog may stay open for minutes while other jobs go on.
    void export_attachment(const Attachment& attachment, ExportPurpose purpose);

    // UI thread, once per update: what finished since the last call.
    std::vector<attachments::ImportResult> take_imports();
    std::vector<ExportResult> take_exports();
    // Some job that waits for nobody has not reported yet.
    bool busy() const { return m_running > 0; }
    // A save dialog is open or waiting to open. Not counted in busy(): the
    // window need not draw frames while the user thinks, and the answer
    // wakes it.
    bool asking_user() const { return m_asking > 0; }

private:
    void save_with_dialog(const Attachment& attachment);

    kivo_ui::BackgroundExecutor& m_executor;
    ExportFolders m_folders;
    // Shared with the running jobs: a job may report after its starter is gone.
    std::shared_ptr<kivo_ui::ResultChannel<attachments::ImportResult>> m_imports;
    std::shared_ptr<kivo_ui::ResultChannel<ExportResult>> m_exports;
    std::size_t m_running = 0;
    std::size_t m_asking = 0;
    // Set when this object goes: an open dialog is closed unanswered.
    std::shared_ptr<std::atomic<bool>> m_stop;
    // Last: destroyed first, waiting for the dialog's job; made by the
    // first dialog.
    std::unique_ptr<kivo_ui::BackgroundExecutor> m_dialogs;
};

}  // namespace chat::app
