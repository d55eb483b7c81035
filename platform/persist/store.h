#pragma once

// The toolkit's persistence service: it owns the workspace document for the
// life of the process, saves what each frame changed, and compacts the file
// at exit. Used from the UI thread only; the file's own sync thread does the
// waiting for the disk.

#include <memory>
#include <optional>
#include <string>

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
    ReadOnly,   // screenshot mode and tools: read what is there, never write
};

class Store {
public:
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    crdt::Document& document();
    // The document file, when there is one.
    const std::optional<std::string>& path() const { return m_path; }
    Access access() const { return m_access; }
    // What opening had to repair ("" when nothing), e.g. a save that a crash
    // interrupted and that was dropped.
    const std::string& notice() const { return m_notice; }

    // Called after every frame: commits the open transaction and appends the
    // changes made since the last call; compacts once the appended changes
    // outgrow the snapshot. Does nothing when nothing changed.
    kivo::Status end_frame();
    // At exit: saves and compacts. The store stays readable.
    kivo::Status close();

private:
    friend kivo::Result<std::unique_ptr<Store>> open(const AppInfo&, Access);
    friend kivo::Result<std::unique_ptr<Store>> open_migrating(const AppInfo&, Access, const std::string&);
    Store() = default;

    Access m_access = Access::ReadWrite;
    std::optional<std::string> m_path;
    std::string m_notice;
    std::unique_ptr<crdt::DocumentFile> m_file;  // ReadWrite with a path
    std::unique_ptr<crdt::Document> m_doc;       // otherwise
    bool m_closed = false;
};

using OpenResult = kivo::Result<std::unique_ptr<Store>>;

// A document kept in memory only: nothing is saved.
OpenResult open(const AppInfo& app, Access access);
// The document in the file at `path`, created (with its directory) when
// missing. Files written by older versions of the format are rewritten in
// the current one. With ReadWrite a second process gets the error
// "workspace is open in another Kivo Chat process"; a damaged file is an
// error naming the file and the reason, and is left untouched.
OpenResult open_migrating(const AppInfo& app, Access access, const std::string& path);

}  // namespace kivo_persist
