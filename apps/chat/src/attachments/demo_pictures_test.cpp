#include "apps/chat/src/attachments/demo_pictures.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "apps/chat/src/attachments/test_folder.h"
#include "platform/blobstore/global_store.h"

namespace chat::attachments {
namespace {

struct Reader {
    const blobstore::Bytes& bytes;
    std::size_t at = 0;
};

cairo_status_t read_bytes(void* closure, unsigned char* data, unsigned int length) {
    auto* reader = static_cast<Reader*>(closure);
    if (reader->bytes.size() - reader->at < length) return CAIRO_STATUS_READ_ERROR;
    std::copy_n(reader->bytes.begin() + static_cast<std::ptrdiff_t>(reader->at), length, data);
    reader->at += length;
    return CAIRO_STATUS_SUCCESS;
}

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

Surface decode(const blobstore::Bytes& png) {
    Reader reader{png};
    return Surface(cairo_image_surface_create_from_png_stream(read_bytes, &reader), cairo_surface_destroy);
}

std::uint32_t pixel(cairo_surface_t* s, int x, int y) {
    auto* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xffffff;
}

double luminance(std::uint32_t rgb) {
    return 0.2126 * ((rgb >> 16) & 0xff) + 0.7152 * ((rgb >> 8) & 0xff) + 0.0722 * (rgb & 0xff);
}

TEST(DemoPictures, DrawnAtTheirSizesAndNotBlank) {
    struct Case {
        const char* reference;
        int width;
        int height;
    };
    for (const Case& c : {Case{"kivo-demo://call-grid", 640, 360}, Case{"kivo-demo://shared-shot", 620, 400}}) {
        SCOPED_TRACE(c.reference);
        auto png = load_attachment_image(c.reference);
        ASSERT_TRUE(png.has_value());
        EXPECT_EQ(blobstore::sniff(*png), (blobstore::MediaInfo{blobstore::MediaKind::Png, std::uint32_t(c.width), std::uint32_t(c.height)}));
        Surface surface = decode(*png);
        ASSERT_EQ(cairo_surface_status(surface.get()), CAIRO_STATUS_SUCCESS);
        cairo_surface_flush(surface.get());
        // Dark corners (a dark background), and a real picture: many colours.
        EXPECT_LT(luminance(pixel(surface.get(), 2, 2)), 90);
        std::set<std::uint32_t> colours;
        for (int y = 0; y < c.height; y += 7) {
            for (int x = 0; x < c.width; x += 7) colours.insert(pixel(surface.get(), x, y));
        }
        EXPECT_GT(colours.size(), 40u);
    }
}

TEST(DemoPictures, LoaderReadsBlobsAndRefusesEverythingElse) {
    testing::TestFolder blobs;
    auto store = std::make_shared<blobstore::FsBlobStore>(blobs.path(), blobstore::BlobLimits{});
    blobstore::set_store(store);
    const blobstore::Bytes bytes{0x89, 'P', 'N', 'G'};
    const std::string id = store->put(bytes).value();
    const std::string empty_id = store->put({}).value();

    EXPECT_EQ(load_attachment_image("kivo-blob://" + id).value(), bytes);
    const std::string refused[] = {"kivo-blob://" + empty_id, "kivo-blob://" + std::string(64, 'e'), "kivo-blob://../x",
                                   "kivo-demo://other", "file:///etc/passwd", id};
    for (const std::string& reference : refused) {
        SCOPED_TRACE(reference);
        EXPECT_FALSE(load_attachment_image(reference).has_value());
    }
    blobstore::set_store(nullptr);
}

}  // namespace
}  // namespace chat::attachments
