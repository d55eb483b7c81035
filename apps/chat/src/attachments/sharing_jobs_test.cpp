/*
 * Runs SharingJobs on a real two-thread executor against temporary folders. Each test drives state
 * through open_picker, begin_import and close_picker. Settling waits until the executor is idle
 * and then applies results once, so every result a test expects has arrived by then.
 */
#include "apps/chat/src/attachments/sharing_jobs.h"

#include <gtest/gtest.h>

#include "apps/chat/src/attachments/test_folder.h"
#include "platform/blobstore/global_store.h"

namespace chat::attachments {
namespace {

class SharingJobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        blobstore::set_store(std::make_shared<blobstore::FsBlobStore>(blobs.path(), blobstore::BlobLimits{}));
    }
    void TearDown() override { blobstore::set_store(nullptr); }

    std::vector<ShareMessage> settle(bool may_write = true) {
        // Checks the executor went idle within 10 before applying, so no result is still in
        // flight.
        EXPECT_TRUE(executor.wait_idle(10));
        return jobs.apply_results(state, may_write);
    }

    testing::TestFolder blobs;
    testing::TestFolder shared;
    // The executor and `shared` are declared before `jobs`, which keeps a reference to the
    // executor. Members are destroyed in reverse order, so `jobs` goes first.
    kivo_ui::BackgroundExecutor executor{2};
    SharingJobs jobs{executor, shared.path()};
    SharingState state;
};

TEST_F(SharingJobsTest, ListThenImportPostsIntoTheStartingChannel) {
    shared.write("notes.md", "# notes");
    // The listing and import jobs are dereferenced directly; these tests expect both calls to
    // return one.
    jobs.start(*open_picker(state));
    EXPECT_TRUE(settle().empty());
    ASSERT_EQ(state.listing.size(), 1u);
    EXPECT_EQ(state.status, std::nullopt);

    jobs.start(*begin_import(state, true, state.listing[0].path, "c_design", "u_me"));
    auto posts = settle();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].channel, "c_design");
    // The expected blob id is computed from the same seven bytes as "# notes", with size 7.
    EXPECT_EQ(
        posts[0].attachment,
        (Attachment{Attachment::File{
            "notes.md", blobstore::blob_id_of(blobstore::Bytes{'#', ' ', 'n', 'o', 't', 'e', 's'}), 7}}));
    EXPECT_EQ(state.status, "Attachment shared");
}

TEST_F(SharingJobsTest, ClosingBeforeTheListingArrivesCancelsIt) {
    jobs.start(*open_picker(state));
    // Closing before results are applied means the listing that arrives later is not kept, and the
    // status reads cancelled.
    close_picker(state);
    settle();
    EXPECT_EQ(state.status, "Attachment picker cancelled");
    EXPECT_TRUE(state.listing.empty());
}

TEST_F(SharingJobsTest, AnImportFromOutsideTheFolderFailsWithTheStatusText) {
    jobs.start(*begin_import(state, true, "/etc/passwd", "c", "u"));
    EXPECT_TRUE(settle().empty());
    // The job's refusal text appears after the "Attachment import failed: " prefix, and the
    // pending import is cleared.
    EXPECT_EQ(state.status, "Attachment import failed: file is not shareable or exceeds 32 MiB");
    EXPECT_EQ(state.pending_import, std::nullopt);
}

}  // namespace
}  // namespace chat::attachments
