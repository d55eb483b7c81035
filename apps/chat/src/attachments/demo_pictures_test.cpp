#include "apps/chat/src/attachments/demo_pictures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "apps/chat/src/attachments/test_folder.h"
#include "platform/blobstore/global_store.h"

namespace chat::attachments {
namespace {

double luminance(std::uint32_t argb) {
    return 0.2126 * ((argb >> 16) & 0xff) + 0.7152 * ((argb >> 8) & 0xff) + 0.0722 * (argb & 0xff);
}

TEST(DemoPictures, DrawnAtTheirSizesAndNotBlank) {
    struct Case {
        const char* reference;
        int width;
        int height;
    };
    for (const Case& c :
         {Case{"kivo-demo://call-grid", 640, 360}, Case{"kivo-demo://shared-shot", 620, 400}}) {
        SCOPED_TRACE(c.reference);
        auto image = load_attachment_image(c.reference, "/nonexistent");
        ASSERT_TRUE(image.has_value()) << image.error().message;
        ASSERT_EQ(image->width, c.width);
        ASSERT_EQ(image->height, c.height);
        ASSERT_EQ(image->pixels.size(), std::size_t(c.width) * c.height);
        // Opaque, dark in the corner (a dark background), and a real picture: many colours.
        EXPECT_EQ(image->pixels[0] >> 24, 0xffu);
        EXPECT_LT(luminance(image->pixels[2 * c.width + 2]), 90);
        std::set<std::uint32_t> colours;
        for (int y = 0; y < c.height; y += 7) {
            for (int x = 0; x < c.width; x += 7) colours.insert(image->pixels[std::size_t(y) * c.width + x]);
        }
        EXPECT_GT(colours.size(), 40u);
    }
}

TEST(DemoPictures, LoaderDecodesBlobsAndShareableFilesOnly) {
    testing::TestFolder blobs;
    testing::TestFolder shared;
    testing::TestFolder outside;
    auto store = std::make_shared<blobstore::FsBlobStore>(blobs.path(), blobstore::BlobLimits{});
    blobstore::set_store(store);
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
    blobstore::set_store(nullptr);
}

}  // namespace
}  // namespace chat::attachments
