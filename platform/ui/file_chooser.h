#pragma once

// Asks the user where to save a file through the desktop's file-chooser
// portal (org.freedesktop.portal.FileChooser SaveFile on the session bus):
// the desktop's own dialog, with the folders, bookmarks and overwrite
// question the user knows, and under a sandbox the only way to write
// outside it.
//
// The call blocks until the user answers, which can take minutes: run it on
// a worker thread of its own, never the UI thread, and never on a pool that
// other jobs wait for. It runs a private GLib main context on the calling
// thread for its own connection, so it shares nothing with other threads.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/result.h"

namespace kivo_ui {

struct SaveFileRequest {
    // The dialog's title.
    std::string title;
    // The file name the dialog proposes; the caller makes it safe.
    std::string suggested_name;
    // The folder the dialog opens in; empty: the portal's choice.
    std::filesystem::path folder;
    // The window the dialog belongs to ("x11:<hex id>"); empty: none.
    std::string parent_window;
};

struct FileChooserBus {
    // The D-Bus address of the session bus; empty: there is no portal to ask.
    std::string address;
    // How long the portal may take to put its dialog up (not how long the
    // user may think).
    int call_timeout_ms = 10000;
};

// The path the user chose (a local file they agreed to create or replace),
// or nullopt when they cancelled. Fails when no portal answered: no bus, no
// portal or no file chooser on it, a call that timed out, a dialog that
// failed or vanished, or a choice that is not a local file; the caller then
// saves where it would without a dialog. When `stop` becomes true the
// dialog is closed and the call fails within a tenth of a second.
kivo::Result<std::optional<std::filesystem::path>> choose_save_file(const SaveFileRequest& request,
                                                                    const FileChooserBus& bus,
                                                                    const std::atomic<bool>& stop);

}  // namespace kivo_ui
