#pragma once

// Runs the listing and import jobs on the toolkit's background executor and
// brings their results back to the UI thread, which takes them in once per
// update without ever waiting on a file.

#include <filesystem>
#include <memory>
#include <vector>

#include "apps/chat/src/attachments/sharing_state.h"
#include "platform/ui/executor.h"

namespace chat::attachments {

class SharingJobs {
public:
    // `executor` must outlive this object. `folder` is where files are listed
    // and the only place imports may come from.
    explicit SharingJobs(kivo_ui::BackgroundExecutor& executor, std::filesystem::path folder);

    const std::filesystem::path& folder() const { return m_folder; }

    void start(ListingJob job);
    void start(ImportJob job);

    // UI thread, once per update: applies every result reported since the
    // last call, oldest first, and answers the messages to post.
    std::vector<ShareMessage> apply_results(SharingState& state, bool may_write);

private:
    kivo_ui::BackgroundExecutor& m_executor;
    std::filesystem::path m_folder;
    // Shared with the running jobs: a job may report after its starter is gone.
    std::shared_ptr<kivo_ui::ResultChannel<ListingResult>> m_listings;
    std::shared_ptr<kivo_ui::ResultChannel<ImportResult>> m_imports;
};

}  // namespace chat::attachments
