/*
 * Builds small images in memory with cairo, libjpeg, libwebp, giflib and hand-written BMP headers.
 * It then checks sniff_image and decode_image against known pixels, that truncated or corrupted
 * input fails without crashing, and that oversized headers are refused with exact messages.
 * ImageStore is driven with loaders held back by a promise to check pending, ready and failed
 * entries, caching and the memory limit. paint_image_cover's crop is checked against pixels read
 * back from a Canvas. Expected pixels are premultiplied ARGB, which is why the half-transparent
 * red appears as 0x80800000.
 */
#include <cairo.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <webp/encode.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>

#include "platform/ui/image_store.h"

namespace kivo_ui {
namespace {

using Bytes = std::vector<uint8_t>;

// A 3x2 test picture: red, green, blue over white, black, half-transparent red.
const uint32_t test_pixels[6] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffffff, 0xff000000, 0x80800000};

// Pixels go into a cairo ARGB32 surface, which stores premultiplied values, so test_pixels are
// written as they are; a null px fills every pixel with one opaque colour, making large images
// cheap to describe.
Bytes encode_png(int w = 3, int h = 2, const uint32_t* px = test_pixels) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    // Flush before writing the surface's memory directly and mark it dirty after, as cairo
    // requires for direct access.
    cairo_surface_flush(s);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) +
                                        y * cairo_image_surface_get_stride(s))[x] =
                px ? px[y * w + x] : 0xff336699;
    cairo_surface_mark_dirty(s);
    Bytes out;
    // The callback appends each encoded chunk to out and always reports success.
    cairo_surface_write_to_png_stream(
        s,
        [](void* closure, const unsigned char* data, unsigned int n) {
            auto* o = static_cast<Bytes*>(closure);
            o->insert(o->end(), data, data + n);
            return CAIRO_STATUS_SUCCESS;
        },
        &out);
    cairo_surface_destroy(s);
    return out;
}

// A 16 x 8 solid colour of 220, 30, 40 at quality 95, so decoded pixels stay within the test's
// tolerance despite lossy coding.
Bytes encode_jpeg() {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    // libjpeg allocates buf as it writes; its bytes are copied out before free.
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = 16;
    c.image_height = 8;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(16 * 3);
    for (int x = 0; x < 16; ++x) row[x * 3] = 220, row[x * 3 + 1] = 30, row[x * 3 + 2] = 40;
    while (c.next_scanline < 8) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes out(buf, buf + size);
    free(buf);
    return out;
}

Bytes encode_webp() {
    uint8_t* out = nullptr;
    // Unpremultiplied BGRA for the encoder: the same six colours.
    uint32_t straight[6];
    std::memcpy(straight, test_pixels, sizeof straight);
    // WebP takes straight alpha: the premultiplied 0x80800000 becomes 0x80ff0000 here and should
    // decode back to 0x80800000.
    straight[5] = 0x80ff0000;
    // The stride is 3 pixels × 4 bytes = 12.
    size_t n = WebPEncodeLosslessBGRA(reinterpret_cast<const uint8_t*>(straight), 3, 2, 12, &out);
    Bytes bytes(out, out + n);
    WebPFree(out);
    return bytes;
}

// The frame is always 3 x 2, but the screen size can be raised without growing the data, which the
// size-limit test uses to claim 17000 x 2.
Bytes encode_gif(int screen_w = 3, int screen_h = 2) {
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
    GifColorType colors[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colors);
    EGifPutScreenDesc(gif, screen_w, screen_h, 2, 0, map);
    GraphicsControlBlock gcb{0, false, 0, 3};  // index 3 is transparent
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    EGifPutImageDesc(gif, 0, 0, 3, 2, false, nullptr);
    // Row two uses index 3 twice, so pixels 3 and 4 decode as fully transparent 0.
    GifPixelType rows[2][3] = {{0, 1, 2}, {3, 3, 0}};
    EGifPutLine(gif, rows[0], 3);
    EGifPutLine(gif, rows[1], 3);
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

// BMP fields are little-endian, low byte first.
void put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xffff), put16(b, v >> 16);
}

// An uncompressed BMP, bottom-up unless height is negative.
Bytes encode_bmp(int32_t w, int32_t h, uint16_t bpp, size_t pixel_bytes) {
    Bytes b = {'B', 'M'};
    // Each palette entry is 4 bytes and there are 2^bpp of them: bpp 8 gives 1024 bytes, bpp 24
    // none.
    uint32_t palette = bpp <= 8 ? 4u << bpp : 0;
    // File size, then the offset of the pixel data past the 54-byte headers and the palette.
    put32(b, uint32_t(54 + palette + pixel_bytes));
    put32(b, 0);
    put32(b, 54 + palette);
    put32(b, 40);
    put32(b, uint32_t(w));
    put32(b, uint32_t(h));
    put16(b, 1);
    put16(b, bpp);
    // Compression 0 means uncompressed; it sits at byte 30, which the RLE test overwrites.
    put32(b, 0);
    put32(b, uint32_t(pixel_bytes));
    // Horizontal and vertical resolution, then zero colours used and important.
    put32(b, 2835), put32(b, 2835), put32(b, 0), put32(b, 0);
    // Entries are blue, green, red, unused from the low byte, so 0x0000ff00 is green and
    // 0x00ffffff white.
    for (uint32_t i = 0; i < palette / 4; ++i) put32(b, i == 1 ? 0x0000ff00 : 0x00ffffff);  // 1: green
    return b;
}

Bytes bmp24() {
    // Each pixel is blue, green, red, so 0, 0, 255 is red and 0, 0, 128 dark red, expected as
    // 0xff800000 at index 5.
    Bytes b = encode_bmp(3, 2, 24, 2 * 12);
    // Bottom row first: white, black, dark red; then red, green, blue. Rows pad to 12.
    const uint8_t bottom[12] = {255, 255, 255, 0, 0, 0, 0, 0, 128, 0, 0, 0};
    const uint8_t top[12] = {0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0};
    b.insert(b.end(), bottom, bottom + 12);
    b.insert(b.end(), top, top + 12);
    return b;
}

Bytes bmp8_top_down() {
    // Height −1 stores the single row top-down; the indices 1, 0 give green then white, padded to
    // 4 bytes.
    Bytes b = encode_bmp(2, -1, 8, 4);
    const uint8_t row[4] = {1, 0, 0, 0};
    b.insert(b.end(), row, row + 4);
    return b;
}

TEST(ImageCodec, DecodesEveryFormat) {
    struct Case {
        const char* name;
        Bytes bytes;
        ImageFormat format;
        int w, h;
        std::vector<std::pair<int, uint32_t>> expect;  // pixel index -> premultiplied ARGB
    };
    const Case cases[] = {
        {"png",
         encode_png(),
         ImageFormat::Png,
         3,
         2,
         {{0, 0xffff0000}, {1, 0xff00ff00}, {2, 0xff0000ff}, {4, 0xff000000}, {5, 0x80800000}}},
        {"webp", encode_webp(), ImageFormat::Webp, 3, 2, {{0, 0xffff0000}, {2, 0xff0000ff}, {5, 0x80800000}}},
        {"gif",
         encode_gif(),
         ImageFormat::Gif,
         3,
         2,
         {{0, 0xffff0000}, {1, 0xff00ff00}, {3, 0}, {5, 0xffff0000}}},
        {"bmp 24",
         bmp24(),
         ImageFormat::Bmp,
         3,
         2,
         {{0, 0xffff0000}, {1, 0xff00ff00}, {3, 0xffffffff}, {5, 0xff800000}}},
        {"bmp 8 top-down", bmp8_top_down(), ImageFormat::Bmp, 2, 1, {{0, 0xff00ff00}, {1, 0xffffffff}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sniff_image(c.bytes), c.format);
        auto img = decode_image(c.bytes);
        ASSERT_TRUE(img.has_value()) << img.error().message;
        EXPECT_EQ(img->width, c.w);
        EXPECT_EQ(img->height, c.h);
        // Indices count top-down and row-major whatever the file's storage order, so in bmp 24
        // index 3 is the bottom-left white.
        for (auto [index, argb] : c.expect) EXPECT_EQ(img->pixels[size_t(index)], argb) << "pixel " << index;
    }
    // JPEG is lossy, so it is checked separately: exact size, opaque alpha and channels within 8
    // of what was encoded.
    auto jpeg = decode_image(encode_jpeg());
    ASSERT_TRUE(jpeg.has_value()) << jpeg.error().message;
    EXPECT_EQ(jpeg->width, 16);
    uint32_t p = jpeg->pixels[0];
    EXPECT_EQ(p >> 24, 0xffu);
    EXPECT_NEAR(int((p >> 16) & 0xff), 220, 8);
    EXPECT_NEAR(int(p & 0xff), 40, 8);
}

TEST(ImageCodec, BrokenInputFailsWithoutCrashing) {
    std::vector<Bytes> good = {encode_png(), encode_jpeg(), encode_webp(), encode_gif(), bmp24()};
    for (const Bytes& g : good) {
        for (size_t cut : {size_t(0), size_t(3), size_t(12), g.size() / 2}) {
            // min keeps each cut within the data, so cut 12 on a very short input is just the
            // whole input.
            Bytes truncated(g.begin(), g.begin() + long(std::min(cut, g.size())));
            auto img = decode_image(truncated);
            // A truncated JPEG may still yield a grey-filled picture; anything
            // else must fail, and nothing may crash.
            if (sniff_image(g) != ImageFormat::Jpeg || cut < 200) {
                EXPECT_FALSE(img.has_value())
                    << cut << " of " << g.size() << " format " << int(sniff_image(g));
            }
        }
        // Losing only the trailer may still leave every pixel readable.
        (void)decode_image(Bytes(g.begin(), g.end() - 1));
        Bytes flipped = g;
        // Every seventh byte from offset 16 is changed, leaving each format's signature intact so
        // the same decoder sees the damage; only not crashing is checked.
        for (size_t i = 16; i < flipped.size(); i += 7) flipped[i] ^= 0x5a;
        (void)decode_image(flipped);
    }
    // Two bytes match no signature.
    EXPECT_EQ(decode_image(Bytes{'h', 'i'}).error().message, "unknown image format");
    Bytes rle = encode_bmp(2, 2, 8, 8);
    // Byte 30 is the compression field written by encode_bmp.
    rle[30] = 1;  // BI_RLE8
    EXPECT_EQ(decode_image(rle).error().message, "unsupported BMP compression");
}

TEST(ImageCodec, RefusesOversizedImagesBeforeAllocating) {
    // Headers promise more than the limits; the data is tiny.
    EXPECT_EQ(decode_image(encode_bmp(16385, 1, 24, 0)).error().message, "image too large (16385x1)");
    // Unlike 16385, no side here is too wide, so this is refused on its area.
    EXPECT_EQ(decode_image(encode_bmp(8001, 8000, 24, 0)).error().message, "image too large (8001x8000)");
    EXPECT_EQ(decode_image(encode_gif(17000, 2)).error().message, "image too large (17000x2)");
    auto wide_png = decode_image(encode_png(16385, 1, nullptr));
    ASSERT_FALSE(wide_png.has_value());
    EXPECT_EQ(wide_png.error().message, "image too large (16385x1)");
    // Custom limits apply to every format.
    EXPECT_FALSE(decode_image(encode_png(), DecodeLimits{2, 100}).has_value());
    // The 16 x 8 JPEG has 128 pixels, over 100; {16, 128} admits it, so both bounds are inclusive.
    EXPECT_FALSE(decode_image(encode_jpeg(), DecodeLimits{16384, 100}).has_value());
    EXPECT_TRUE(decode_image(encode_jpeg(), DecodeLimits{16, 128}).has_value());
}

TEST(ImageStore, LoadsInTheBackgroundAndCaches) {
    std::atomic<int> loads{0};
    // Decoding waits for the gate, so the store is certainly busy when asked.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    ImageStore store([&](const std::string& ref) -> kivo::Result<Image> {
        opened.wait();
        ++loads;
        if (ref == "good") return decode_image(encode_png());
        if (ref == "big") return decode_image(encode_png(64, 64, nullptr));
        return kivo::fail("no such picture");
    });
    // Idle before any get(), since nothing has been submitted.
    EXPECT_TRUE(store.is_idle());
    EXPECT_EQ(store.get("good").status, ImageStatus::Pending);
    EXPECT_EQ(store.get("missing").status, ImageStatus::Pending);
    // Both jobs wait on the gate, so neither result can have arrived.
    EXPECT_FALSE(store.is_idle());
    gate.set_value();
    ASSERT_TRUE(store.block_until_idle(5.0));
    ImageEntry good = store.get("good");
    ASSERT_EQ(good.status, ImageStatus::Ready);
    EXPECT_EQ(good.image->width, 3);
    ImageEntry missing = store.get("missing");
    EXPECT_EQ(missing.status, ImageStatus::Failed);
    EXPECT_EQ(missing.error, "no such picture");
    store.get("good");
    store.get("missing");
    // The failed slot was loaded at the own size, which covers the repeat request, so it is not
    // retried either.
    EXPECT_EQ(loads.load(), 2);  // answered from the cache
    // 3 x 2 pixels × 4 bytes = 24; the failed entry holds no pixels.
    EXPECT_EQ(store.memory_used(), 24u);
}

TEST(ImageStore, StaysWithinItsMemoryLimit) {
    ImageStore store([](const std::string&) { return decode_image(encode_png(64, 64, nullptr)); },
                     ImageStoreOptions{2 * 64 * 64 * 4, 1});
    for (const char* ref : {"a", "b", "c"}) {
        store.get(ref);
        ASSERT_TRUE(store.block_until_idle(5.0));
        EXPECT_EQ(store.get(ref).status, ImageStatus::Ready);
    }
    EXPECT_LE(store.memory_used(), size_t(2 * 64 * 64 * 4));
    // When c arrived the LRU held b then a, so three images exceeded the limit and evict() dropped
    // a; asking again creates a new Pending slot.
    EXPECT_EQ(store.get("a").status, ImageStatus::Pending);  // evicted, loading again
    EXPECT_EQ(store.get("c").status, ImageStatus::Ready);
    EXPECT_TRUE(store.block_until_idle(5.0));
}

TEST(PaintImageCover, CropsTheOverflowEvenly) {
    // Three 10x10 squares side by side: red, green, blue.
    Image img;
    img.width = 30;
    img.height = 10;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 30; ++x)
            img.pixels.push_back(x < 10 ? 0xffff0000 : x < 20 ? 0xff00ff00 : 0xff0000ff);
    Canvas canvas(20, 20);
    canvas.clear(Color::hex(0x000000));
    // A 10 x 10 box at (5, 5) takes source columns 10 to 19 of the 30 x 10 image, all green.
    image_store::paint_image_cover(canvas, img, {5, 5, 10, 10});
    // Covering a square with the 3:1 picture keeps only its middle third.
    for (Point p : {Point{5, 5}, Point{14, 14}, Point{10, 10}}) {
        uint32_t px = canvas.pixel(int(p.x), int(p.y));
        // Bits 8–15 hold green and 16–23 red, so this asserts a green pixel.
        EXPECT_GT((px >> 8) & 0xff, 0xe0u) << p.x;
        EXPECT_LT((px >> 16) & 0xff, 0x20u) << p.x;
    }
    // The clear colour is untouched at (2, 2), outside the box.
    EXPECT_EQ(canvas.pixel(2, 2), 0xff000000u);  // nothing outside the box
}

}  // namespace
}  // namespace kivo_ui
