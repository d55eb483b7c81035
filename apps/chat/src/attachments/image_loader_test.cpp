/*
 * Stores a small PNG as a blob and as files inside and outside a shared folder. It then checks
 * that only the blob reference, the file inside the folder and a demo reference load, and that
 * every other form is refused.
 */
#include "apps/chat/src/attachments/image_loader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "apps/chat/src/attachments/demo_pictures.h"
#include "apps/chat/src/attachments/test_folder.h"
#include "platform/blobstore/global_store.h"

namespace chat::attachments {
namespace {

TEST(ImageLoader, DecodesBlobsAndShareableFilesOnly) {
    // Separate folders for the blob store, the shared folder and a folder outside it.
    testing::TestFolder blobs;
    testing::TestFolder shared;
    testing::TestFolder outside;
    auto store = std::make_shared<blobstore::FsBlobStore>(blobs.path(), blobstore::BlobLimits{});
    blobstore::set_store(store);
    // The test PNG is 7 × 5 pixels, as the size checks below expect.
    std::ifstream in(std::string(KIVO_BLOBSTORE_TESTDATA) + "/tiny.png", std::ios::binary);
    const std::string png(std::istreambuf_iterator<char>(in), {});
    const std::string id = store->put(blobstore::Bytes(png.begin(), png.end())).value();
    const std::string junk = store->put(blobstore::Bytes{1, 2, 3}).value();
    const std::string empty = store->put({}).value();
    const std::string inside = shared.write("shot.png", png).string();
    const std::string elsewhere = outside.write("shot.png", png).string();

    for (const std::string& reference : {"kivo-blob://" + id, inside}) {
        SCOPED_TRACE(reference);
        auto image = load_attachment_image(reference, shared.path());
        ASSERT_TRUE(image.has_value()) << image.error().message;
        EXPECT_EQ(image->width, 7);
        EXPECT_EQ(image->height, 5);
    }
    // The demo references are drawn, not read.
    auto demo = load_attachment_image("kivo-demo://call-grid", shared.path());
    ASSERT_TRUE(demo.has_value()) << demo.error().message;
    EXPECT_EQ(demo->width, call_grid_width);
    // Refused: an empty blob, bytes that are not an image, an id never stored and a
    // traversal-shaped id. Also refused: an unknown demo name, a file URL, a bare id without the
    // scheme, a file outside the shared folder and a relative path.
    const std::string refused[] = {"kivo-blob://" + empty,
                                   "kivo-blob://" + junk,
                                   "kivo-blob://" + std::string(64, 'e'),
                                   "kivo-blob://../x",
                                   "kivo-demo://other",
                                   "file:///etc/passwd",
                                   id,
                                   elsewhere,
                                   "shot.png"};
    for (const std::string& reference : refused) {
        SCOPED_TRACE(reference);
        EXPECT_FALSE(load_attachment_image(reference, shared.path()).has_value());
    }
    // The global store is cleared so no later test reads these blobs.
    blobstore::set_store(nullptr);
}

}  // namespace
}  // namespace chat::attachments
