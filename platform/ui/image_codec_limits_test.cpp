// Small crafted images that ask for far more memory or work than they are
// worth: decoded to the size shown, stopped after a bounded number of scans,
// and held to a shared budget while they decode.

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <webp/encode.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/ui/image_store.h"

namespace kivo_ui {
namespace {

using Bytes = std::vector<uint8_t>;

// A w x h colour JPEG; with `scans_per_coefficient`, progressive with one
// scan for the DC of all components and then one per AC coefficient and
// component (190 scans).
Bytes jpeg(int w, int h, bool progressive = false, bool scans_per_coefficient = false) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    std::vector<jpeg_scan_info> scans;
    if (scans_per_coefficient) {
        scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
        for (int comp = 0; comp < 3; ++comp)
            for (int k = 1; k < 64; ++k) scans.push_back({1, {comp, 0, 0, 0}, k, k, 0, 0});
        c.scan_info = scans.data();
        c.num_scans = int(scans.size());
    } else if (progressive) {
        jpeg_simple_progression(&c);
    }
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int x = 0; x < w; ++x) row[size_t(x) * 3] = uint8_t(x * 7), row[size_t(x) * 3 + 1] = 90;
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes out(buf, buf + size);
    free(buf);
    return out;
}

Bytes webp(int w, int h) {
    std::vector<uint32_t> px(size_t(w) * size_t(h), 0xff2080c0);
    uint8_t* out = nullptr;
    size_t n = WebPEncodeLosslessBGRA(reinterpret_cast<const uint8_t*>(px.data()), w, h, w * 4, &out);
    Bytes bytes(out, out + n);
    WebPFree(out);
    return bytes;
}

// A GIF whose screen is w x h but whose one image is a single pixel: a few
// dozen bytes that ask for the whole screen's pixels.
Bytes gif_screen(int w, int h) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(
        &out,
        [](GifFileType* g, const GifByteType* data, int n) {
            auto* o = static_cast<Bytes*>(g->UserData);
            o->insert(o->end(), data, data + n);
            return n;
        },
        &error);
    GifColorType colors[2] = {{255, 0, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(2, colors);
    EGifPutScreenDesc(gif, w, h, 1, 0, map);
    EGifPutImageDesc(gif, 0, 0, 1, 1, false, nullptr);
    GifPixelType pixel = 1;
    EGifPutLine(gif, &pixel, 1);
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

TEST(ImageDecodeLimits, DecodesToTheSizeShown) {
    struct Case {
        const char* name;
        Bytes bytes;
        uint32_t shown_w, shown_h;
        int want_w, want_h;
    };
    const std::vector<Case> cases = {
        {"jpeg at its own size", jpeg(64, 32), 0, 0, 64, 32},
        {"jpeg shown at an eighth", jpeg(64, 32), 8, 4, 8, 4},
        {"jpeg shown a little larger than a quarter", jpeg(64, 32), 20, 4, 32, 16},
        {"jpeg shown larger than it is", jpeg(64, 32), 200, 100, 64, 32},
        {"progressive jpeg at an eighth", jpeg(64, 32, true), 1, 1, 8, 4},
        {"webp shown at a quarter", webp(64, 32), 16, 8, 16, 8},
        {"webp shown in a tall box", webp(64, 32), 10, 16, 32, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecodeLimits limits;
        limits.shown_width = c.shown_w;
        limits.shown_height = c.shown_h;
        auto img = decode_image(c.bytes, limits);
        ASSERT_TRUE(img) << img.error().message;
        EXPECT_EQ(img->width, c.want_w);
        EXPECT_EQ(img->height, c.want_h);
        EXPECT_EQ(img->pixels.size(), size_t(c.want_w) * size_t(c.want_h));
    }
}

TEST(ImageDecodeLimits, AJpegStopsAfterItsScanLimit) {
    auto many = jpeg(16, 16, true, true);
    EXPECT_LT(many.size(), 8000u);
    auto refused = decode_image(many);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "broken JPEG: more than 100 scans");
    DecodeLimits generous;
    generous.max_jpeg_scans = 200;
    EXPECT_TRUE(decode_image(many, generous));
    // An ordinary progressive image has about ten.
    DecodeLimits few;
    few.max_jpeg_scans = 3;
    EXPECT_TRUE(decode_image(jpeg(16, 16, true)));
    EXPECT_FALSE(decode_image(jpeg(16, 16, true), few));
}

TEST(ImageDecodeLimits, DecodesStayWithinTheirBudget) {
    DecodeBudget budget(64u << 20);
    DecodeLimits limits;
    limits.budget = &budget;
    // 8000 x 8000 pixels (244 MB) from a few dozen bytes: refused before
    // anything of that size is allocated. A progressive 8000 x 8000 JPEG
    // would keep its coefficients as well.
    auto screen = gif_screen(8000, 8000);
    EXPECT_LT(screen.size(), 100u);
    auto huge = decode_image(screen, limits);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().message, "image needs 244 MB to decode, more than decoding may use");
    auto fits = decode_image(gif_screen(100, 100), limits);
    ASSERT_TRUE(fits) << fits.error().message;
    EXPECT_TRUE(decode_image(jpeg(64, 32, true), limits));
    EXPECT_EQ(budget.in_use(), 0u);
}

TEST(ImageDecodeLimits, ABudgetMakesDecodesWaitForEachOther) {
    DecodeBudget budget(1000);
    auto first = budget.reserve(600);
    ASSERT_TRUE(first);
    std::atomic<bool> second_done{false};
    std::thread second([&] {
        auto r = budget.reserve(600);
        EXPECT_TRUE(r);
        second_done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(second_done.load());
    EXPECT_EQ(budget.in_use(), 600u);
    first->release();
    second.join();
    EXPECT_TRUE(second_done.load());
    EXPECT_EQ(budget.in_use(), 0u);
    EXPECT_FALSE(budget.reserve(1001));
}

TEST(ImageDecodeLimits, TheStoreDecodesToTheSizeAskedForAndWithinItsBudget) {
    const Bytes photo = jpeg(64, 32);
    const Bytes screen = gif_screen(8000, 8000);
    std::atomic<int> loads{0};
    ImageStoreOptions options;
    options.decode_memory = 64u << 20;
    ImageStore store(
        [&](const std::string& ref, const DecodeLimits& limits) -> kivo::Result<Image> {
            ++loads;
            if (!limits.budget) return kivo::fail("no budget");
            return decode_image(ref == "photo" ? photo : screen, limits);
        },
        options);
    store.get("photo", 8, 4);
    store.get("screen", 100, 100);
    ASSERT_TRUE(store.block_until_idle(5.0));
    auto small = store.get("photo", 8, 4);
    ASSERT_EQ(small.status, ImageStatus::Ready);
    EXPECT_EQ(small.image->width, 8);
    EXPECT_EQ(store.get("screen", 100, 100).status, ImageStatus::Failed);
    // Shown larger, it loads again and answers with the small one meanwhile.
    EXPECT_EQ(store.get("photo", 64, 32).status, ImageStatus::Ready);
    ASSERT_TRUE(store.block_until_idle(5.0));
    auto large = store.get("photo", 64, 32);
    EXPECT_EQ(large.image->width, 64);
    EXPECT_EQ(store.memory_used(), 64u * 32u * 4u);
    store.get("photo", 8, 4);
    EXPECT_TRUE(store.is_idle());
    EXPECT_EQ(loads.load(), 3);
}

}  // namespace
}  // namespace kivo_ui
