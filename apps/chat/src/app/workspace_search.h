#pragma once

// The window's search across the whole workspace: builds the workspace's
// index on a thread of its own at start (a large workspace takes seconds to
// read), then keeps it up to date on the UI thread as the document changes.
// Until the first build arrives, search_catalog() is null and the window
// searches what it has loaded, as before.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "apps/chat/src/doc/workspace_index.h"
#include "platform/ui/executor.h"

namespace chat::app {

class WorkspaceSearch {
public:
    WorkspaceSearch() = default;
    // Stops a build that is running (it gives up within a few hundred
    // messages) and waits for its thread.
    ~WorkspaceSearch();
    WorkspaceSearch(const WorkspaceSearch&) = delete;
    WorkspaceSearch& operator=(const WorkspaceSearch&) = delete;

    // The file the document is saved in: a build reads its copy from there
    // instead of having the UI thread encode the whole document.
    void set_document_file(std::string path) { m_file = std::move(path); }

    // UI thread, every frame after the refresh: starts the first build,
    // adopts a finished one and follows the document's changes. `lists`
    // makes the document's lists as the state holds them, `version` names
    // them (equal versions, equal lists); they are asked for only when a
    // build arrived, the document changed or the version moved.
    void on_frame(crdt::Document& doc, std::uint64_t version, const std::function<IndexedLists()>& lists);

    // The index's catalog once a build has been adopted, else null. Stays
    // at the same address for the life of this object.
    const kivo_search::SearchCatalog* catalog() const {
        return m_index.ready() ? &m_index.catalog() : nullptr;
    }
    bool building() const { return m_running.has_value(); }

private:
    void start(crdt::Document& doc);

    struct Finished {
        std::uint64_t generation = 0;
        std::unique_ptr<WorkspaceIndexBuild> build;
    };

    std::optional<std::string> m_file;
    WorkspaceIndex m_index;
    std::uint64_t m_generation = 0;
    std::optional<std::uint64_t> m_running;        // the generation being built
    bool m_started = false;                        // a failed first build is not retried every frame
    bool m_rebuild = false;                        // wanted once the running build is in
    std::optional<std::uint64_t> m_lists_version;  // of the lists the index took last
    // The running build's stop request; shared because the job may still
    // be reading when a newer build replaces it.
    std::shared_ptr<std::atomic<bool>> m_cancel;
    // Room for a stale build's report besides the current one, so that a
    // finishing job never waits for the UI thread.
    kivo_ui::ResultChannel<Finished> m_finished{4};
    // Declared last: destroyed first, joining a running job before the
    // channel it reports into goes away.
    std::unique_ptr<kivo_ui::BackgroundExecutor> m_executor;
};

}  // namespace chat::app
