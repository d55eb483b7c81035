/*
 * Turns a shaped Pango layout into something that can be drawn again at any pixel position. Glyphs
 * from ordinary fonts are rasterised once into an A8 coverage image, with the sub-pixel phase
 * baked in, and then cropped to the inked pixels. Glyph runs from colour fonts cannot become
 * coverage, so they are kept as a referenced font plus a copied glyph string and drawn with cairo
 * each time. A TextMask owns these resources, can only be moved, and frees them in release().
 * m_bytes estimates the memory it holds.
 */
#include "platform/ui/text_mask.h"

#include <hb-ot.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace kivo_ui {

namespace {

// Glyph images can reach a little past the ink rectangle Pango reports
// (antialiasing, hinting), and the phase moves them by up to a pixel.
constexpr int ink_margin = 2;

// Pango geometry is in fixed-point units, PANGO_SCALE per pixel.
double pango_px(int units) {
    return double(units) / PANGO_SCALE;
}

// The smallest rectangle holding every non-zero coverage byte; empty when
// there is none.
PixelRect inked_area(cairo_surface_t* coverage) {
    // Scans every byte of the A8 image. Starting with left = width and right = 0 means an image
    // with no ink ends with right <= left, which is reported as empty.
    const uint8_t* data = cairo_image_surface_get_data(coverage);
    int stride = cairo_image_surface_get_stride(coverage);
    int width = cairo_image_surface_get_width(coverage), height = cairo_image_surface_get_height(coverage);
    int left = width, top = height, right = 0, bottom = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = data + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            if (!row[x]) continue;
            left = std::min(left, x);
            right = std::max(right, x + 1);
            top = std::min(top, y);
            bottom = y + 1;
        }
    }
    if (right <= left) return {};
    return {left, top, right - left, bottom - top};
}

// A copy of `area` of an A8 image.
cairo_surface_t* crop(cairo_surface_t* coverage, PixelRect area) {
    // The source and destination strides can differ, so rows are copied one at a time. mark_dirty
    // tells cairo its data was written directly.
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_A8, area.width, area.height);
    const uint8_t* src = cairo_image_surface_get_data(coverage);
    int src_stride = cairo_image_surface_get_stride(coverage);
    uint8_t* dst = cairo_image_surface_get_data(out);
    int dst_stride = cairo_image_surface_get_stride(out);
    for (int y = 0; y < area.height; ++y)
        std::memcpy(dst + static_cast<std::ptrdiff_t>(y) * dst_stride,
                    src + static_cast<std::ptrdiff_t>(y + area.y) * src_stride + area.x, size_t(area.width));
    cairo_surface_mark_dirty(out);
    return out;
}

}  // namespace

// A font counts as colour when its face has PNG, layered or SVG colour glyphs. A null font or a
// missing HarfBuzz font gives false.
bool is_colour_font(PangoFont* font) {
    if (!font) return false;
    hb_font_t* hb = pango_font_get_hb_font(font);
    if (!hb) return false;
    hb_face_t* face = hb_font_get_face(hb);
    return hb_ot_color_has_png(face) || hb_ot_color_has_layers(face) || hb_ot_color_has_svg(face);
}

TextMask TextMask::render(PangoLayout* layout, Point phase) {
    TextMask mask;
    mask.m_phase = phase;
    PangoRectangle ink;
    pango_layout_get_pixel_extents(layout, &ink, nullptr);
    // The mask origin is the ink box widened by ink_margin on each side. Glyph offsets below are
    // measured from this origin.
    mask.m_x = ink.x - ink_margin;
    mask.m_y = ink.y - ink_margin;
    int width = ink.width + 2 * ink_margin + 1;
    int height = ink.height + 2 * ink_margin + 1;

    // The coverage surface is created only when the first non-colour run appears, so a layout made
    // only of colour runs never allocates one.
    cairo_t* cr = nullptr;
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    do {
        PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
        // In a do-while, `continue` jumps to the loop condition, so skipped runs still advance the
        // iterator.
        if (!run || run->glyphs->num_glyphs == 0) continue;
        PangoRectangle logical;
        pango_layout_iter_get_run_extents(it, nullptr, &logical);
        double x = pango_px(logical.x);
        double y = pango_px(pango_layout_iter_get_baseline(it));
        PangoFont* font = run->item->analysis.font;
        if (!font) continue;
        // The font reference and the copied glyph string keep this run drawable after the layout
        // is gone. release() frees both.
        if (is_colour_font(font)) {
            mask.m_colour_runs.push_back(
                {PANGO_FONT(g_object_ref(font)), pango_glyph_string_copy(run->glyphs), x, y});
            continue;
        }
        if (!cr) {
            mask.m_coverage =
                cairo_image_surface_create(CAIRO_FORMAT_A8, std::max(width, 1), std::max(height, 1));
            cr = cairo_create(mask.m_coverage);
        }
        // The pen is placed relative to the mask origin and shifted by the phase, so the sub-pixel
        // offset becomes part of the coverage.
        cairo_move_to(cr, phase.x - mask.m_x + x, phase.y - mask.m_y + y);
        pango_cairo_show_glyph_string(cr, font, run->glyphs);
    } while (pango_layout_iter_next_run(it));
    pango_layout_iter_free(it);

    if (cr) {
        cairo_destroy(cr);
        // Rows and columns without ink would still be read at every draw.
        cairo_surface_flush(mask.m_coverage);
        PixelRect area = inked_area(mask.m_coverage);
        // When nothing was inked, the coverage becomes null and draw() blends no image. Otherwise
        // the origin moves by the crop offset.
        cairo_surface_t* tight = area.width > 0 ? crop(mask.m_coverage, area) : nullptr;
        cairo_surface_destroy(mask.m_coverage);
        mask.m_coverage = tight;
        mask.m_x += area.x;
        mask.m_y += area.y;
    }
    // The estimate is the stride times the height of the cropped image, plus each colour run's
    // struct size and, per glyph, one PangoGlyphInfo and one int.
    if (mask.m_coverage)
        mask.m_bytes = size_t(cairo_image_surface_get_stride(mask.m_coverage)) *
                       size_t(cairo_image_surface_get_height(mask.m_coverage));
    for (const ColourRun& run : mask.m_colour_runs)
        mask.m_bytes += sizeof run + size_t(run.glyphs->num_glyphs) * (sizeof(PangoGlyphInfo) + sizeof(int));
    return mask;
}

// Exchanging the pointer and clearing the runs leave the source with nothing to free, so the two
// masks never release the same surface, fonts or glyph strings.
TextMask::TextMask(TextMask&& other) noexcept
    : m_coverage(std::exchange(other.m_coverage, nullptr)),
      m_x(other.m_x),
      m_y(other.m_y),
      m_phase(other.m_phase),
      m_bytes(std::exchange(other.m_bytes, 0)),
      m_colour_runs(std::move(other.m_colour_runs)) {
    other.m_colour_runs.clear();
}

TextMask& TextMask::operator=(TextMask&& other) noexcept {
    // Self-move is skipped, since release() would otherwise free the resources about to be kept.
    // Otherwise the current resources are freed before the source's are taken.
    if (this != &other) {
        release();
        m_coverage = std::exchange(other.m_coverage, nullptr);
        m_x = other.m_x;
        m_y = other.m_y;
        m_phase = other.m_phase;
        m_bytes = std::exchange(other.m_bytes, 0);
        m_colour_runs = std::move(other.m_colour_runs);
        other.m_colour_runs.clear();
    }
    return *this;
}

TextMask::~TextMask() {
    release();
}

// Each colour run owns one glyph string and one font reference, and both are freed here.
void TextMask::release() {
    if (m_coverage) cairo_surface_destroy(m_coverage);
    m_coverage = nullptr;
    for (ColourRun& run : m_colour_runs) {
        pango_glyph_string_free(run.glyphs);
        g_object_unref(run.font);
    }
    m_colour_runs.clear();
}

void TextMask::draw(cairo_t* cr, cairo_surface_t* target, PixelRect clip, int pixel_x, int pixel_y,
                    Color color) const {
    // The coverage image is blended at the caller's pixel position plus the cropped origin. Its
    // phase is already baked into the pixels.
    if (m_coverage) blend_coverage(target, clip, m_coverage, pixel_x + m_x, pixel_y + m_y, color);
    if (m_colour_runs.empty()) return;
    cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
    for (const ColourRun& run : m_colour_runs) {
        // Colour runs were not rasterised, so they get the phase added here, along with the run's
        // own pen position.
        cairo_move_to(cr, pixel_x + m_phase.x + run.x, pixel_y + m_phase.y + run.y);
        pango_cairo_show_glyph_string(cr, run.font, run.glyphs);
    }
}

}  // namespace kivo_ui
