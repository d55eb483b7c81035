/*
 * Checks that blend_coverage leaves exactly the pixels Cairo's own cairo_mask_surface leaves, for
 * several colours, coverage placements and clips, each applied to two copies of one random
 * background. On a CPU without AVX2 both sides go through Cairo.
 */
#include "platform/ui/coverage_blend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "platform/ui/canvas.h"

namespace kivo_ui {
namespace {

// A coverage image with runs of nothing, full cover and partial cover, the
// mix glyph masks have.
cairo_surface_t* random_coverage(std::mt19937& rng, int width, int height) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    uint8_t* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // A quarter of the pixels get 0, a quarter 255, and half a random byte, which may
            // itself be 0 or 255.
            int kind = int(rng() % 4);
            data[y * stride + x] = kind == 0 ? 0 : kind == 1 ? 255 : uint8_t(rng() % 256);
        }
    cairo_surface_mark_dirty(s);
    return s;
}

// A premultiplied background with varied colour and alpha.
void random_background(std::mt19937& rng, Canvas& canvas) {
    cairo_surface_t* s = canvas.surface();
    cairo_surface_flush(s);
    uint8_t* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) {
            // Every third row is opaque, and each channel is drawn no higher than alpha so the
            // pixel is a valid premultiplied value.
            uint32_t a = y % 3 == 0 ? 255 : rng() % 256;
            uint32_t p = a << 24 | (rng() % (a + 1)) << 16 | (rng() % (a + 1)) << 8 | (rng() % (a + 1));
            std::memcpy(data + y * canvas.stride() + x * 4, &p, 4);
        }
    cairo_surface_mark_dirty(s);
}

TEST(CoverageBlend, GivesCairosPixelsForEveryColourPlacementAndClip) {
    struct Case {
        const char* name;
        Color color;
        int x, y;  // coverage placement
        PixelRect clip;
    };
    const Case cases[] = {
        {"opaque, inside", Color::hex(0xeceef2), 5, 6, {0, 0, 64, 48}},
        {"translucent", Color::hex(0x3545bd, 0.6f), 3, 2, {0, 0, 64, 48}},
        {"transparent colour changes nothing", Color::hex(0xff0000, 0.0f), 3, 2, {0, 0, 64, 48}},
        {"partly above and left of the image", Color::hex(0x202020), -7, -5, {0, 0, 64, 48}},
        {"partly below and right", Color::hex(0x10a050, 0.9f), 40, 30, {0, 0, 64, 48}},
        {"clipped to a band", Color::hex(0xffffff), 1, 1, {9, 4, 21, 13}},
        {"clip outside the coverage", Color::hex(0xffffff), 1, 1, {60, 40, 4, 4}},
    };
    // A fixed seed makes every run draw the same images, so a failure repeats.
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A width of 37 makes the eight-pixel, four-pixel and single-pixel paths all run.
        cairo_surface_t* coverage = random_coverage(rng, 37, 29);  // widths off the 4- and 8-pixel steps
        Canvas ours(64, 48), cairos(64, 48);
        random_background(rng, ours);
        cairo_surface_flush(ours.surface());
        // The whole buffer is copied after flushing, so both canvases start identical; marking
        // dirty makes Cairo reread it.
        std::memcpy(cairo_image_surface_get_data(cairos.surface()), ours.pixels(),
                    size_t(ours.stride()) * 48);
        cairo_surface_mark_dirty(cairos.surface());

        blend_coverage(ours.surface(), c.clip, coverage, c.x, c.y, c.color);
        cairo_t* cr = cairos.cairo();
        // Save and restore keep the clip from staying on the canvas's context.
        cairo_save(cr);
        cairo_rectangle(cr, c.clip.x, c.clip.y, c.clip.width, c.clip.height);
        cairo_clip(cr);
        cairo_set_source_rgba(cr, c.color.r, c.color.g, c.color.b, c.color.a);
        cairo_mask_surface(cr, coverage, c.x, c.y);
        cairo_restore(cr);

        int differing = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) differing += ours.pixel(x, y) != cairos.pixel(x, y);
        // No tolerance: a single differing pixel fails the case.
        EXPECT_EQ(differing, 0);
        cairo_surface_destroy(coverage);
    }
}

}  // namespace
}  // namespace kivo_ui
