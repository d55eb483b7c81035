/*
 * Exercises the sharing-state transitions with GoogleTest. The tests cover an open, close and
 * reopen cycle of the picker, table-driven listing and import outcomes, and counter exhaustion.
 * They also check that an import posts to the channel captured at its start, that stale results
 * are rejected, and how attachment_for chooses image, video or file. Each case builds a fresh
 * SharingState and checks the status strings, pending marks and counters the transitions leave
 * behind.
 */
#include "apps/chat/src/attachments/sharing_state.h"

#include <gtest/gtest.h>

#include <limits>

namespace chat::attachments {
namespace {

// A 640 × 360 picture that is not a video and is within the 16384 bound, so attachment_for turns
// it into an Image.
const ImportedFile picture{"shot.png", std::string(64, 'a'), 2048, 640, 360, false};

// Builds a successful listing for a given request number. The default holds one row, so a result
// that was taken in shows as listing size 1.
ListingResult listing_ok(std::uint64_t request,
                         std::vector<ListingEntry> files = {{"/w/a.txt", "a.txt", 1, false}}) {
    return {request, std::move(files)};
}

TEST(SharingState, OpeningStartsOneListingAndItsResultFillsThePopup) {
    SharingState state;
    // A leftover row that open_picker must clear.
    state.listing = {{"/w/old.txt", "old.txt", 1, false}};
    auto job = open_picker(state);
    ASSERT_EQ(job, ListingJob{0});
    EXPECT_TRUE(state.popup_open);
    EXPECT_TRUE(state.listing_pending);
    EXPECT_TRUE(state.listing.empty());
    EXPECT_EQ(state.status, "Loading attachments…");

    // Reopening while the listing runs starts nothing new.
    close_picker(state);
    // The counter staying at 1 proves the second open found listing_pending set and took no
    // number.
    EXPECT_EQ(open_picker(state), std::nullopt);
    EXPECT_TRUE(state.popup_open);
    EXPECT_EQ(state.listing_counter.next, 1u);

    apply_listing_result(state, listing_ok(0));
    EXPECT_FALSE(state.listing_pending);
    EXPECT_EQ(state.listing.size(), 1u);
    EXPECT_EQ(state.status, std::nullopt);
    // Once the result has cleared listing_pending, the next open takes number 1.
    EXPECT_EQ(open_picker(state), ListingJob{1});
}

TEST(SharingState, ListingResultsByOutcome) {
    struct Case {
        const char* name;
        bool close_first;
        std::uint64_t reported;
        bool succeeds;
        std::optional<std::string> status;
        bool still_pending;
    };
    // In every case the listing stays empty, because a failure, a closed popup or a mismatched
    // number never fills it. Number 7 reported while 0 is awaited changes nothing, so the loading
    // status and pending flag remain.
    const Case cases[] = {
        {"failure", false, 0, false, "Attachment picker failed: workspace is unavailable", false},
        {"closed meanwhile", true, 0, true, "Attachment picker cancelled", false},
        {"closed meanwhile, failed", true, 0, false, "Attachment picker cancelled", false},
        {"another number", false, 7, true, "Loading attachments…", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SharingState state;
        ASSERT_TRUE(open_picker(state));
        if (c.close_first) close_picker(state);
        // The failing branch uses the same message for every case, so the expected failure status
        // is that message after the picker_failed prefix.
        ListingResult result = c.succeeds ? listing_ok(c.reported)
                                          : ListingResult{c.reported, kivo::fail("workspace is unavailable")};
        apply_listing_result(state, std::move(result));
        EXPECT_EQ(state.status, c.status);
        EXPECT_EQ(state.listing_pending, c.still_pending);
        EXPECT_TRUE(state.listing.empty());
    }
}

TEST(SharingState, ExhaustedCountersRefuseWithoutChangingAnythingElse) {
    SharingState state;
    // Both counters are set to the maximum; the copy lets the test prove that only the status
    // moves.
    state.listing_counter.next = std::numeric_limits<std::uint64_t>::max();
    state.import_counter.next = std::numeric_limits<std::uint64_t>::max();
    SharingState before = state;

    EXPECT_EQ(open_picker(state), std::nullopt);
    EXPECT_EQ(state.status, "Attachment picker unavailable: request counter exhausted");
    // With no number available, the popup is not opened at all.
    EXPECT_FALSE(state.popup_open);
    EXPECT_EQ(begin_import(state, true, "/w/a", "c_1", "u_me"), std::nullopt);
    EXPECT_EQ(state.status, "Attachment import unavailable: request counter exhausted");
    // Restoring the status before comparing confirms that no other field changed, counters
    // included.
    state.status = before.status;
    EXPECT_EQ(state, before);

    // Starting one below the maximum, one take succeeds and the next refuses.
    RequestCounter last{std::numeric_limits<std::uint64_t>::max() - 1};
    EXPECT_EQ(last.take(), std::numeric_limits<std::uint64_t>::max() - 1);
    EXPECT_EQ(last.take(), std::nullopt);
}

TEST(SharingState, ImportSharesIntoTheChannelCurrentAtItsStart) {
    SharingState state;
    auto job = begin_import(state, true, "/w/shot.png", "c_start", "u_me");
    ASSERT_EQ(job, (ImportJob{0, "/w/shot.png"}));
    EXPECT_EQ(state.status, "Preparing attachment…");
    // Only one import at a time, and none without write access.
    EXPECT_EQ(begin_import(state, true, "/w/other.png", "c_other", "u_me"), std::nullopt);
    // A separate state shows that a refusal without write access leaves every field at its
    // default.
    SharingState idle;
    EXPECT_EQ(begin_import(idle, false, "/w/a", "c", "u"), std::nullopt);
    EXPECT_EQ(idle, SharingState{});

    // The result comes back under number 0 carrying the picture, and the message targets c_start,
    // the channel given at start.
    auto message = apply_import_result(state, {0, picture}, true);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(*message,
              (ShareMessage{"c_start", "u_me", {Attachment::Image{"shot.png", picture.blob, 640, 360}}}));
    EXPECT_EQ(state.status, "Attachment shared");
    EXPECT_EQ(state.pending_import, std::nullopt);

    // share_action copies channel, author and attachment, fills in the given id and time, and
    // leaves the remaining fields empty.
    action::SendMessage send = share_action(*message, "m_0123", 1782477600);
    EXPECT_EQ(send, (action::SendMessage{"c_start",
                                         "m_0123",
                                         "u_me",
                                         1782477600,
                                         "",
                                         std::nullopt,
                                         message->attachment,
                                         {},
                                         std::nullopt}));
}

TEST(SharingState, ImportResultsThatPostNothing) {
    struct Case {
        const char* name;
        bool start;
        std::uint64_t reported;
        bool succeeds;
        bool may_write;
        const char* status;
        bool still_pending;
    };
    // A mismatched number (5 against an awaited 0) sets the stale status but keeps the import
    // pending. A failure or lost permission consumes it.
    const Case cases[] = {
        {"nothing pending", false, 0, true, true, "Attachment import discarded: stale result", false},
        {"a newer import began", true, 5, true, true, "Attachment import discarded: stale result", true},
        {"job failed", true, 0, false, true, "Attachment import failed: file is empty", false},
        {"permission changed", true, 0, true, false, "Attachment import cancelled: permission changed",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SharingState state;
        if (c.start) {
            ASSERT_TRUE(begin_import(state, true, "/w/a", "c", "u"));
        }
        ImportResult result{c.reported,
                            c.succeeds ? kivo::Result<ImportedFile>(picture) : kivo::fail("file is empty")};
        EXPECT_EQ(apply_import_result(state, std::move(result), c.may_write), std::nullopt);
        EXPECT_EQ(state.status, c.status);
        EXPECT_EQ(state.pending_import.has_value(), c.still_pending);
    }
}

TEST(SharingState, StaleResultOfAnEarlierImportIsDiscarded) {
    SharingState state;
    ASSERT_EQ(begin_import(state, true, "/w/a", "c", "u")->request, 0u);
    // The first import fails, which frees the slot for the second; the second takes number 1.
    ASSERT_FALSE(apply_import_result(state, {0, kivo::fail("file is unavailable")}, true));
    ASSERT_EQ(begin_import(state, true, "/w/b", "c", "u")->request, 1u);
    // The first import's late second report must not complete the second.
    EXPECT_EQ(apply_import_result(state, {0, picture}, true), std::nullopt);
    EXPECT_EQ(state.status, "Attachment import discarded: stale result");
    // Only the matching number 1 completes the second import.
    EXPECT_TRUE(apply_import_result(state, {1, picture}, true).has_value());
}

TEST(SharingState, AttachmentKindFromImportedFacts) {
    const std::string id(64, 'b');
    struct Case {
        const char* name;
        ImportedFile file;
        Attachment expected;
    };
    // These cases test the edges of the bound: a side of 16384 stays an image, while 16385 falls
    // back to a file. A 0 × 0 picture becomes a file whatever its name, and a video drops its 4 ×
    // 3 size.
    const Case cases[] = {
        {"picture", {"a.png", id, 9, 4, 3, false}, {Attachment::Image{"a.png", id, 4, 3}}},
        {"video keeps no size", {"a.webm", id, 9, 4, 3, true}, {Attachment::Video{"a.webm", id, 0, 0, 9}}},
        {"unsniffable picture", {"a.png", id, 9, 0, 0, false}, {Attachment::File{"a.png", id, 9}}},
        {"no extension", {"README", id, 9, 0, 0, false}, {Attachment::File{"README", id, 9}}},
        {"largest side allowed",
         {"a.png", id, 9, 16384, 1, false},
         {Attachment::Image{"a.png", id, 16384, 1}}},
        {"side beyond a message's bound",
         {"a.png", id, 9, 16385, 10, false},
         {Attachment::File{"a.png", id, 9}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(attachment_for(c.file), c.expected);
    }
}

}  // namespace
}  // namespace chat::attachments
