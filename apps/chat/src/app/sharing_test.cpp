// Sharing a file through the application: the "+" and its popup, a file
// row, the import operation of other programs, and what the update pass
// makes of the results.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "apps/chat/src/actions/resource_actions.h"
#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/app/keyboard.h"
#include "apps/chat/src/app/targets.h"
#include "apps/chat/src/app/test_tick.h"
#include "apps/chat/src/attachments/test_folder.h"
#include "apps/chat/src/records/action_json.h"
#include "platform/blobstore/global_store.h"

namespace chat::app {
namespace {

using attachments::testing::TestFolder;

using testing::tick;

// Runs updates until `done` holds, as the frame loop would while the
// application asks for frames.
bool settle(ChatApp& app, const std::function<bool()>& done) {
    // Gives up after 1000 ticks with 10 ms sleeps, about ten seconds, and returns false so the
    // ASSERT fails instead of hanging.
    for (int i = 0; i < 1000; ++i) {
        tick(app);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class AppSharing : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("KIVO_CHAT_ATTACH_DIR", shared.path().c_str(), 1);
        // Blobs go to their own temporary folder with default limits, separate from the attachment
        // folder.
        blobstore::set_store(std::make_shared<blobstore::FsBlobStore>(blobs.path(), blobstore::BlobLimits{}));
        // The attachment folder holds one image and one file in a subfolder, the two entries the
        // listing checks expect.
        std::filesystem::copy_file(std::filesystem::path(KIVO_BLOBSTORE_TESTDATA) / "tiny.png",
                                   shared.path() / "sketch.png");
        shared.write("notes/plan.md", "plan");
        // The app is created only after the folder, environment and store are ready, and it is
        // ticked once.
        app = std::make_unique<ChatApp>();
        tick(*app);
    }
    void TearDown() override {
        // The app is destroyed before the global store is cleared.
        app.reset();
        blobstore::set_store(nullptr);
        ::unsetenv("KIVO_CHAT_ATTACH_DIR");
    }

    const MessageInfo* newest() const {
        return app->state().messages.empty() ? nullptr : &app->state().messages.back();
    }

    TestFolder blobs;
    TestFolder shared;
    std::unique_ptr<ChatApp> app;
};

TEST_F(AppSharing, PickingAFilePostsItIntoTheCurrentChannel) {
    app->activate(target::attach);
    EXPECT_TRUE(app->state().sharing.popup_open);
    EXPECT_TRUE(app->wants_frame());
    // The listing arrives asynchronously, so settle ticks until it is no longer pending.
    ASSERT_TRUE(settle(*app, [&] { return !app->state().sharing.listing_pending; }));
    ASSERT_EQ(app->state().sharing.listing.size(), 2u);
    // plan.md from the subfolder is listed by its name alone and comes before sketch.png.
    EXPECT_EQ(app->state().sharing.listing[0].name, "plan.md");
    EXPECT_EQ(app->state().sharing.listing[1].name, "sketch.png");

    // Scrolling away first shows that posting returns the view to the newest message.
    app->state().scroll.scroll_offset = 300;
    app->activate(std::string(target::attach_pick) + app->state().sharing.listing[1].path);
    EXPECT_EQ(app->state().sharing.status, "Preparing attachment…");
    ASSERT_TRUE(settle(*app, [&] { return !app->state().sharing.pending_import; }));
    EXPECT_EQ(app->state().sharing.status, "Attachment shared");
    EXPECT_EQ(app->state().scroll.scroll_offset, 0);

    const MessageInfo* posted = newest();
    ASSERT_NE(posted, nullptr);
    EXPECT_EQ(posted->author, "u_me");
    EXPECT_EQ(posted->text, "");
    ASSERT_TRUE(posted->attachment);
    const auto* image = std::get_if<Attachment::Image>(&posted->attachment->value);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->name, "sketch.png");
    EXPECT_GT(image->w, 0u);
    EXPECT_TRUE(blobstore::get(image->blob).has_value());

    // The picture decodes through the application's image store.
    kivo_ui::ImageEntry entry = app->images().get("kivo-blob://" + image->blob);
    ASSERT_TRUE(app->images().block_until_idle(10));
    entry = app->images().get("kivo-blob://" + image->blob);
    EXPECT_EQ(entry.status, kivo_ui::ImageStatus::Ready) << entry.error;
}

TEST_F(AppSharing, TheImportOperationIsConfinedToTheAttachmentFolder) {
    auto import = [&](std::string path, std::optional<kivo_actions::OperationType> type) {
        std::string payload = encode_operation(
            {ChatOperation::ImportAttachment{app->state().current_channel, std::move(path)}});
        return app->perform_operation({std::string(operation_kind), payload, type});
    };
    // An operation without a type is refused at once.
    kivo::Status untyped = import((shared.path() / "sketch.png").string(), std::nullopt);
    ASSERT_FALSE(untyped);
    EXPECT_EQ(untyped.error().message, "attachment import requires an Effect operation");

    std::size_t before = app->state().messages.size();
    // A path that leaves the folder through .. is still accepted at first; the refusal comes
    // later, from the import itself.
    ASSERT_TRUE(import((shared.path() / ".." / "outside.png").string(), kivo_actions::OperationType::Effect));
    // A second import while one is pending is refused.
    kivo::Status second =
        import((shared.path() / "sketch.png").string(), kivo_actions::OperationType::Effect);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "attachment import was not accepted");

    ASSERT_TRUE(settle(*app, [&] { return !app->state().sharing.pending_import; }));
    EXPECT_EQ(app->state().sharing.status,
              "Attachment import failed: file is not shareable or exceeds 32 MiB");
    // The failed import posts no message.
    EXPECT_EQ(app->state().messages.size(), before);
}

TEST_F(AppSharing, ThePopupIsTheFirstLayerToClose) {
    app->activate(target::attach);
    app->state().history_popup = HistoryPopup{"m_concept", {}};
    // Dismiss closes only the share popup; the history popup under it stays open.
    app->activate(target::dismiss);
    EXPECT_FALSE(app->state().sharing.popup_open);
    EXPECT_TRUE(app->state().history_popup);

    app->state().history_popup.reset();
    app->activate(target::attach);
    kivo_ui::Event escape;
    escape.kind = kivo_ui::EventKind::KeyDown;
    escape.key = kivo_ui::Key::Escape;
    kivo_ui::MemoryClipboard clipboard;
    handle_key(*app, escape, clipboard);
    EXPECT_FALSE(app->state().sharing.popup_open);
    EXPECT_TRUE(app->state().open_thread);  // one layer per press

    // Closing does not cancel the listing: its result is still taken in.
    ASSERT_TRUE(settle(*app, [&] { return !app->state().sharing.listing_pending; }));
    // The listing started by the second open completes after the popup has closed and reports a
    // cancellation.
    EXPECT_EQ(app->state().sharing.status, "Attachment picker cancelled");
}

TEST_F(AppSharing, AReadOnlyUserCannotOpenThePopupOrImport) {
    // With view-only permissions both the popup and a direct start_import are refused, leaving
    // nothing pending.
    app->state().permissions = kivo_ui::PermissionContext::view_only();
    app->activate(target::attach);
    EXPECT_FALSE(app->state().sharing.popup_open);
    EXPECT_FALSE(app->start_import(app->state().current_channel, (shared.path() / "sketch.png").string()));
    EXPECT_FALSE(app->state().sharing.pending_import);
}

}  // namespace
}  // namespace chat::app
