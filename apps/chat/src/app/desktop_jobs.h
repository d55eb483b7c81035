#pragma once

// What the window does on the user's behalf with files outside the
// workspace, on the background executor so that no frame waits for a disk
// or another program: sharing a file dropped on the window or a picture
// pasted from the clipboard, and copying a received attachment out of the
// blob store to open it with the desktop's handler or to keep it.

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

// Where exported attachments go: a private copy to open, or the user's
// downloads folder.
struct ExportFolders {
    std::filesystem::path open;
    std::filesystem::path save;
    // $XDG_CACHE_HOME/kivo-chat/open and the XDG downloads folder (the home
    // folder when none is set up).
    static ExportFolders of_user();
};

enum class ExportPurpose { Open, Save };

struct ExportResult {
    ExportPurpose purpose = ExportPurpose::Open;
    std::string name;  // the attachment's name as the message shows it
    kivo::Result<std::filesystem::path> path;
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

// Whether the desktop may be asked to open a received file of this name:
// not launchers and scripts a handler could run.
bool may_open_received(std::string_view name);

class DesktopJobs {
public:
    // `executor` must outlive this object.
    DesktopJobs(kivo_ui::BackgroundExecutor& executor, ExportFolders folders);

    // Shares a dropped file: read from anywhere the user could pick it, with
    // the size limit of every attachment.
    void import_dropped(attachments::ImportJob job);
    // Shares the clipboard's picture; fails when it holds none.
    void import_clipboard_picture(attachments::ImportJob job);
    // Copies the attachment's blob into the folder for `purpose`.
    void export_attachment(const Attachment& attachment, ExportPurpose purpose);

    // UI thread, once per update: what finished since the last call.
    std::vector<attachments::ImportResult> take_imports();
    std::vector<ExportResult> take_exports();
    // Some job has not reported yet.
    bool busy() const { return m_running > 0; }

private:
    kivo_ui::BackgroundExecutor& m_executor;
    ExportFolders m_folders;
    // Shared with the running jobs: a job may report after its starter is gone.
    std::shared_ptr<kivo_ui::ResultChannel<attachments::ImportResult>> m_imports;
    std::shared_ptr<kivo_ui::ResultChannel<ExportResult>> m_exports;
    std::size_t m_running = 0;
};

}  // namespace chat::app
