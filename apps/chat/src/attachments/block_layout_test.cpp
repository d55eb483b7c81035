/*
 * Checks the attachment layout helpers against fixed expectations. It covers box sizes and
 * reserved heights, which blob strings is_readable accepts, the reference and caption strings, and
 * the placeholder text chosen from a blob's state in the global store. Each table test wraps its
 * cases in SCOPED_TRACE, so a failure names the case. The pending-text test installs a filesystem
 * store as the process-wide store and clears it again at the end.
 */
#include "apps/chat/src/attachments/block_layout.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/blobstore/global_store.h"

namespace chat::attachments {
namespace {

// Fixtures in which only the pixel dimensions vary between cases; the names, blob strings and
// other fields stay fixed.
Attachment image(std::uint32_t w, std::uint32_t h) {
    return {Attachment::Image{"p.png", "b", w, h}};
}
Attachment video(std::uint32_t w, std::uint32_t h) {
    return {Attachment::Video{"v.webm", "b", w, h, 10}};
}
Attachment file() {
    return {Attachment::File{"f.pdf", "b", 10}};
}

TEST(BlockLayout, BoxesFollowTheSizeTable) {
    struct Case {
        const char* name;
        Attachment attachment;
        double available;
        double scale;
        BlockSize expected;
    };
    // The expectations show the caps. A 4000×1000 image is limited to width 380, so its height is
    // 1000 / 4000 × 380 = 95. A 1000×4000 image is limited to height 210, so its width is 210 / 4
    // = 52.5. Videos take 16:9 at that height, 210 × 16 / 9 = 373.33, and a narrower column wins,
    // 320 × 9 / 16 = 180.
    const Case cases[] = {
        {"wide image", image(4000, 1000), 600, 1, {380, 95}},
        {"tall image", image(1000, 4000), 600, 1, {52.5, 210}},
        {"image in a narrow column", image(400, 300), 200, 1, {200, 150}},
        {"image of width 0 counts as 1", image(0, 100), 600, 1, {2.1, 210}},
        {"image of width and height 0", image(0, 0), 300, 1, {210, 210}},
        {"video without dimensions", video(0, 0), 600, 1, {373.3333333333333, 210}},
        {"video without dimensions, narrow", video(0, 0), 320, 1, {320, 180}},
        {"video with one side only", video(1280, 0), 600, 1, {373.3333333333333, 210}},
        {"video with dimensions", video(1280, 720), 600, 1, {373.3333333333333, 210}},
        {"video with dimensions, narrow", video(1280, 720), 200, 1, {200, 112.5}},
        {"file", file(), 600, 1, {360, 58}},
        // Sizes are logical: at scale 2 both sides of every box double.
        {"wide image, scale 2", image(4000, 1000), 600, 2, {760, 190}},
        {"video without dimensions, narrow, scale 2", video(0, 0), 320, 2, {640, 360}},
        {"file, narrow, scale 2", file(), 300, 2, {600, 116}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BlockSize box = block_size(c.attachment, c.available, c.scale);
        EXPECT_DOUBLE_EQ(box.width, c.expected.width);
        EXPECT_DOUBLE_EQ(box.height, c.expected.height);
    }
    // The reserved height adds a margin that also scales: 24 per unit of scale for the image and
    // video here, and 12 per unit for the file, 58 × 1.5 + 18.
    EXPECT_DOUBLE_EQ(reserved_height(image(4000, 1000), 600, 2), 190 + 48);
    EXPECT_DOUBLE_EQ(reserved_height(video(0, 0), 600, 1), 210 + 24);
    EXPECT_DOUBLE_EQ(reserved_height(file(), 600, 1.5), 58 * 1.5 + 18);
}

TEST(BlockLayout, OnlyDemoPicturesAndBlobIdsAreReadable) {
    const std::string id64(64, 'a');
    struct Case {
        std::string blob;
        bool allowed;
        bool readable;
    };
    // Demo references pass only with allowed set and a known name. Blob ids must be exactly 64 hex
    // digits in either case and also need allowed, so 63 or 65 characters or a 'g' fail.
    const Case cases[] = {
        {"kivo-demo://call-grid", true, true},
        {"kivo-demo://shared-shot", true, true},
        {"kivo-demo://shared-shot", false, false},
        {id64, true, true},
        {"0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef", true, true},
        {id64, false, false},
        {std::string(63, 'a'), true, false},
        {std::string(65, 'a'), true, false},
        {std::string(63, 'a') + "g", true, false},
        {"kivo-demo://other", true, false},
        {"demo:moq-over-veld", true, false},
        {"", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blob);
        EXPECT_EQ(is_readable(c.blob, c.allowed), c.readable);
    }
}

TEST(BlockLayout, ReferencesAndCaptions) {
    // Demo references come back unchanged; anything else gets the blob scheme prefix, even a
    // string that is not a 64-digit id.
    EXPECT_EQ(blob_reference("kivo-demo://call-grid"), "kivo-demo://call-grid");
    EXPECT_EQ(blob_reference(std::string(64, 'f')), "kivo-blob://" + std::string(64, 'f'));
    EXPECT_EQ(blob_reference("demo:x"), "kivo-blob://demo:x");

    // Captions use the last extension in upper case, none for a name without a dot, and video
    // dimensions only when both sides are non-zero.
    EXPECT_EQ(file_caption("archive.tar.gz", "1.2 MB"), "GZ · 1.2 MB");
    EXPECT_EQ(file_caption("Makefile", "300 B"), "300 B");
    EXPECT_EQ(file_caption("notes.md", "18.5 KB"), "MD · 18.5 KB");
    EXPECT_EQ(video_caption({"v", "b", 0, 720, 5}, "6.5 MB"), "video · 6.5 MB");
    EXPECT_EQ(video_caption({"v", "b", 1280, 720, 5}, "6.5 MB"), "1280×720 · 6.5 MB");
    EXPECT_EQ(image_caption({"p", "b", 640, 360}), "640×360");
}

TEST(BlockLayout, PendingTextFollowsTheBlobState) {
    // The process id in the name keeps concurrently running test processes from sharing a store
    // root.
    const auto root = std::filesystem::temp_directory_path() / ("kivo-pending-" + std::to_string(::getpid()));
    auto store = std::make_shared<blobstore::FsBlobStore>(root, blobstore::BlobLimits{});
    blobstore::set_store(store);
    const std::string present = store->put(blobstore::Bytes{1, 2, 3}).value();
    const std::string awaited(64, 'c');
    // An id marked as fetching but never stored yields the shared-image loading text, unlike the
    // unknown id checked last.
    store->mark_fetching(awaited);

    EXPECT_EQ(pending_image_text("kivo-demo://call-grid"), "Loading image…");
    EXPECT_EQ(pending_image_text(present), "Decoding image…");
    EXPECT_EQ(pending_image_text(awaited), "Loading shared image…");
    EXPECT_EQ(pending_image_text(std::string(64, 'd')), "Shared image unavailable");
    // The store is global, so it is cleared before its files are removed, and later tests don't
    // see it.
    blobstore::set_store(nullptr);
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace chat::attachments
