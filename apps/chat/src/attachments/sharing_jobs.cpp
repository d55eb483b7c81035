/*
 * Connects the background executor to the UI thread. Each start submits a closure that runs a job
 * function and sends the result, tagged with the job's request, into a shared channel.
 * apply_results drains both channels on the UI thread, listings before imports, and gathers the
 * messages to post.
 */
#include "apps/chat/src/attachments/sharing_jobs.h"

namespace chat::attachments {

SharingJobs::SharingJobs(kivo_ui::BackgroundExecutor& executor, std::filesystem::path folder)
    : m_executor(executor),
      m_folder(std::move(folder)),
      m_listings(std::make_shared<kivo_ui::ResultChannel<ListingResult>>()),
      m_imports(std::make_shared<kivo_ui::ResultChannel<ImportResult>>()) {}

void SharingJobs::start(ListingJob job) {
    // The closure captures copies of the channel pointer, the folder and the request, not `this`.
    m_executor.submit([channel = m_listings, folder = m_folder, request = job.request] {
        channel->send({request, list_attachments(folder)});
    });
}

void SharingJobs::start(ImportJob job) {
    m_executor.submit(
        [channel = m_imports, folder = m_folder, request = job.request, path = std::move(job.path)] {
            channel->send({request, import_attachment(folder, path)});
        });
}

std::vector<ShareMessage> SharingJobs::apply_results(SharingState& state, bool may_write) {
    // Within one call, every listing result is applied before any import result.
    for (ListingResult& result : m_listings->drain()) apply_listing_result(state, std::move(result));
    std::vector<ShareMessage> posts;
    for (ImportResult& result : m_imports->drain()) {
        // Only imports that produce a message add a post; a refused import changes state but posts
        // nothing.
        if (auto post = apply_import_result(state, std::move(result), may_write))
            posts.push_back(std::move(*post));
    }
    return posts;
}

}  // namespace chat::attachments
