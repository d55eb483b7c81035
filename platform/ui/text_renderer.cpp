/*
 * Shapes, measures and draws text through a single Pango context, keeping each shaped layout in a
 * map keyed by quantised size, wrap and weight plus the raw text bytes. An LRU list of keys evicts
 * whole entries once the entry count reaches capacity, and a second LRU list of entries evicts
 * their pre-rendered masks once their total bytes pass the mask budget. Drawing runs lookup, then
 * draw_entry, which skips text outside the clip and picks either a mask blend or a direct Pango
 * draw. A mask is made only on the second blendable draw of an entry at the same subpixel phase.
 */
#include "platform/ui/text_renderer.h"

#include <cmath>
#include <cstring>

#include "platform/ui/rich_text.h"

namespace kivo_ui {

namespace {

// Steps below 0 clamp to normal and steps of 3 or more to bold.
PangoWeight pango_weight(int step) {
    switch (step) {
        case 0:
            return PANGO_WEIGHT_NORMAL;
        case 1:
            return PANGO_WEIGHT_MEDIUM;
        case 2:
            return PANGO_WEIGHT_SEMIBOLD;
        default:
            return step < 0 ? PANGO_WEIGHT_NORMAL : PANGO_WEIGHT_BOLD;
    }
}

void append_bits(std::string& key, const void* p, size_t n) {
    key.append(static_cast<const char*>(p), n);
}

// Pre-rendered phases kept per text; more than this and the oldest goes.
constexpr size_t max_masks_per_text = 4;

// Ink rectangles grow by this margin before clip tests: glyph images can
// reach a little past the ink Pango reports.
constexpr double ink_margin = 2;

// Layout ink extents in whole pixels from the layout origin, widened by ink_margin on every side;
// for example an ink box of 0,3 40x12 becomes -2,1 44x16.
Rect pixel_ink(PangoLayout* layout) {
    PangoRectangle ink;
    pango_layout_get_pixel_extents(layout, &ink, nullptr);
    return Rect{double(ink.x), double(ink.y), double(ink.width), double(ink.height)}.inset(-ink_margin);
}

// Whether `ink` placed at `top_left` misses the clip of `cr` entirely.
bool outside_clip(cairo_t* cr, const Rect& ink, Point top_left) {
    // Clip extents are read in user space, which is also the space `top_left` is given in.
    double x1, y1, x2, y2;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    Rect placed = ink.translated(top_left.x, top_left.y);
    // Edges that only touch the clip count as outside, so zero-overlap text is skipped.
    return placed.right() <= x1 || placed.x >= x2 || placed.bottom() <= y1 || placed.y >= y2;
}

// The clip in whole pixels when pre-rendered text can be blended straight
// into the canvas: drawing goes to the canvas itself (no group), with
// source-over, no transform, and a clip that is one pixel-aligned
// rectangle. Anything else (rounded or fractional clips) draws through
// Cairo, which handles it exactly.
std::optional<PixelRect> blendable_clip(Canvas& canvas) {
    cairo_t* cr = canvas.cairo();
    // Any other operator or an active group would make a direct blend into the canvas surface
    // differ from Cairo's result.
    if (cairo_get_operator(cr) != CAIRO_OPERATOR_OVER || cairo_get_group_target(cr) != canvas.surface())
        return std::nullopt;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // The matrix must be exactly the identity, so user and device coordinates coincide.
    if (m.xx != 1 || m.yy != 1 || m.xy != 0 || m.yx != 0 || m.x0 != 0 || m.y0 != 0) return std::nullopt;
    cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(cr);
    std::optional<PixelRect> clip;
    // A clip Cairo cannot list as rectangles returns an error status and falls back, as does a
    // clip made of several rectangles.
    if (list->status == CAIRO_STATUS_SUCCESS && list->num_rectangles == 1) {
        const cairo_rectangle_t& r = list->rectangles[0];
        clip = PixelRect{int(std::lround(r.x)), int(std::lround(r.y)), int(std::lround(r.width)),
                         int(std::lround(r.height))};
    }
    cairo_rectangle_list_destroy(list);
    return clip;
}

}  // namespace

std::string valid_utf8(std::string_view text) {
    // Already-valid text is copied unchanged and skips the GLib repair pass.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
    gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(fixed);
    g_free(fixed);
    return out;
}

PangoFontDescription* make_font(const std::string& family, double pixel_size, int weight) {
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, family.c_str());
    // Pango absolute sizes are in Pango units, so 15 px becomes 15 * PANGO_SCALE; sizes below 1 px
    // are raised to 1.
    pango_font_description_set_absolute_size(desc, std::max(1.0, pixel_size) * PANGO_SCALE);
    pango_font_description_set_weight(desc, pango_weight(weight));
    return desc;
}

// A capacity of 0 becomes 1, so erase_oldest always has an entry to remove once the cache is full.
TextRenderer::TextRenderer(std::string family, size_t cache_capacity, size_t mask_budget_bytes)
    : m_family(std::move(family)),
      m_capacity(cache_capacity ? cache_capacity : 1),
      m_mask_budget(mask_budget_bytes) {
    m_font_map = pango_cairo_font_map_new();
    m_context = pango_font_map_create_context(m_font_map);
    cairo_font_options_t* opts = cairo_font_options_create();
    // Grey antialiasing, slight hinting and unhinted metrics keep glyph advances fractional and
    // independent of position.
    cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(m_context, opts);
    cairo_font_options_destroy(opts);
    // Glyph positions stay fractional, which makes the subpixel phase of a draw meaningful and
    // lets widths grow linearly with scale.
    pango_context_set_round_glyph_positions(m_context, FALSE);
}

TextRenderer::~TextRenderer() {
    // Clearing first releases the layouts and masks while the context and font map they came from
    // are still alive.
    clear_cache();
    if (m_context) g_object_unref(m_context);
    if (m_font_map) g_object_unref(m_font_map);
}

void TextRenderer::clear_cache() {
    m_cache.clear();
    m_lru.clear();
    m_mask_lru.clear();
    m_mask_bytes = 0;
}

void TextRenderer::erase_oldest() {
    // The key at the back of m_lru is the least recently used; its masks are dropped first so
    // m_mask_bytes and m_mask_lru stop referring to it.
    auto it = m_cache.find(m_lru.back());
    if (it != m_cache.end()) {
        drop_masks(it->second);
        m_cache.erase(it);
    }
    m_lru.pop_back();
}

void TextRenderer::drop_masks(Entry& e) {
    // Keeps m_mask_bytes equal to the sum of bytes() over every mask still held.
    for (const TextMask& m : e.masks) m_mask_bytes -= m.bytes();
    e.masks.clear();
    if (e.mask_lru) m_mask_lru.erase(*e.mask_lru);
    e.mask_lru.reset();
}

const TextMask* TextRenderer::mask_for(Entry& e, Point phase) {
    const TextMask* found = nullptr;
    // Phases are compared exactly; draw_entry derives them the same way each time, so equal
    // positions give equal phases.
    for (const TextMask& m : e.masks)
        if (m.phase() == phase) found = &m;
    if (!found) {
        // Text drawn once (a passing frame, a screenshot) is not worth the
        // memory; a second draw at the same phase is.
        if (e.direct_phase != phase) return nullptr;
        // Coverage is a byte per pixel of the ink; too large a share of the
        // budget would only evict everything else.
        double area = (e.ink->width + 1) * (e.ink->height + 1);
        if (area > double(m_mask_budget) / 8) return nullptr;
        // At four phases the oldest mask goes before the new one is added, so an entry never holds
        // more than max_masks_per_text masks.
        if (e.masks.size() >= max_masks_per_text) {
            m_mask_bytes -= e.masks.front().bytes();
            e.masks.erase(e.masks.begin());
        }
        e.masks.push_back(TextMask::render(e.layout.get(), phase));
        m_mask_bytes += e.masks.back().bytes();
        found = &e.masks.back();
    }
    // The entry moves to the front of the mask LRU, or joins it on its first mask.
    if (e.mask_lru) {
        m_mask_lru.splice(m_mask_lru.begin(), m_mask_lru, *e.mask_lru);
    } else {
        m_mask_lru.push_front(&e);
        e.mask_lru = m_mask_lru.begin();
    }
    while (m_mask_bytes > m_mask_budget && m_mask_lru.back() != &e) drop_masks(*m_mask_lru.back());
    return found;
}

LayoutRef TextRenderer::new_layout(double size, int weight) {
    LayoutRef layout(pango_layout_new(m_context));
    // The scale is applied here, so callers pass sizes at scale 1.
    PangoFontDescription* desc = make_font(m_family, size * m_scale, weight);
    pango_layout_set_font_description(layout.get(), desc);
    pango_font_description_free(desc);
    return layout;
}

TextRenderer::Entry& TextRenderer::lookup(std::string_view text, double size, int weight,
                                          std::optional<double> wrap_width) {
    // Key: quantised size, weight and wrap (1/64 px), then the text bytes.
    int32_t q_size = static_cast<int32_t>(std::lround(size * m_scale * 64));
    // No wrap is encoded as -1 and negative widths as 0, so "no wrap" and "wrap at 0" are separate
    // entries. Size 15 at scale 1 encodes as 960.
    int32_t q_wrap = wrap_width ? static_cast<int32_t>(std::lround(std::max(0.0, *wrap_width) * 64)) : -1;
    int8_t q_weight = static_cast<int8_t>(weight);
    m_key.clear();
    append_bits(m_key, &q_size, sizeof q_size);
    append_bits(m_key, &q_wrap, sizeof q_wrap);
    append_bits(m_key, &q_weight, sizeof q_weight);
    // The text is appended unvalidated, so the key matches the exact input bytes.
    m_key.append(text);

    auto it = m_cache.find(m_key);
    if (it != m_cache.end()) {
        ++m_hits;
        // On a hit the key moves to the front of m_lru in constant time; the entry is not
        // reshaped.
        m_lru.splice(m_lru.begin(), m_lru, it->second.lru);
        return it->second;
    }
    ++m_misses;
    // Evicting before inserting keeps the entry count at or below m_capacity.
    if (m_cache.size() >= m_capacity) erase_oldest();
    LayoutRef layout = new_layout(size, weight);
    std::string valid = valid_utf8(text);
    pango_layout_set_text(layout.get(), valid.data(), static_cast<int>(valid.size()));
    if (wrap_width) {
        // The wrap width in pixels is converted to Pango units; word-char wrapping breaks inside a
        // word only when that word alone is wider than the width.
        pango_layout_set_width(layout.get(), static_cast<int>(std::max(0.0, *wrap_width) * PANGO_SCALE));
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    }
    PangoRectangle logical;
    // Only the logical extents are measured here; ink is computed later, on the first draw.
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    TextSize measured{double(logical.width) / PANGO_SCALE, double(logical.height) / PANGO_SCALE};
    m_lru.push_front(m_key);
    // The ink, masks, direct phase and mask LRU slot start empty.
    auto [pos, _] = m_cache.emplace(m_key, Entry{std::move(layout), measured, m_lru.begin(), {}, {}, {}, {}});
    return pos->second;
}

TextSize TextRenderer::measure(std::string_view text, double size, std::optional<double> wrap_width) {
    return lookup(text, size, 0, wrap_width).size;
}

TextSize TextRenderer::measure_weighted(std::string_view text, double size, int weight,
                                        std::optional<double> wrap_width) {
    return lookup(text, size, weight, wrap_width).size;
}

double TextRenderer::line_height(double size, int weight) {
    // "Ag" covers ascender and descender, giving the height of one line at this size and weight;
    // it is cached like any other text.
    return lookup("Ag", size, weight, {}).size.height;
}

LayoutRef TextRenderer::layout(std::string_view text, double size, int weight,
                               std::optional<double> wrap_width) {
    return lookup(text, size, weight, wrap_width).layout;
}

void TextRenderer::draw_text(Canvas& canvas, std::string_view text, Point top_left, double size, Color color,
                             std::optional<double> wrap_width) {
    draw_text_weighted(canvas, text, top_left, size, 0, color, wrap_width);
}

void TextRenderer::draw_text_weighted(Canvas& canvas, std::string_view text, Point top_left, double size,
                                      int weight, Color color, std::optional<double> wrap_width) {
    // Empty text returns before lookup, so it neither creates a cache entry nor counts as a hit or
    // miss.
    if (text.empty()) return;
    draw_entry(canvas, lookup(text, size, weight, wrap_width), top_left, color);
}

void TextRenderer::draw_entry(Canvas& canvas, Entry& e, Point top_left, Color color) {
    cairo_t* cr = canvas.cairo();
    // Ink is computed once per entry and reused for every later clip test.
    if (!e.ink) e.ink = pixel_ink(e.layout.get());
    // Returning here leaves both draw counters unchanged and makes no mask.
    if (outside_clip(cr, *e.ink, top_left)) return;
    // Positions at 1e6 or beyond skip masks, keeping the int conversions below in range.
    bool in_range = std::abs(top_left.x) < 1e6 && std::abs(top_left.y) < 1e6;
    if (auto clip = in_range ? blendable_clip(canvas) : std::nullopt) {
        Point pixel{std::floor(top_left.x), std::floor(top_left.y)};
        // For example, (6.5, 5.25) splits into pixel (6, 5) and phase (0.5, 0.25).
        Point phase = top_left - pixel;
        if (const TextMask* mask = mask_for(e, phase)) {
            mask->draw(cr, canvas.surface(), *clip, int(pixel.x), int(pixel.y), color);
            ++m_mask_draws;
            return;
        }
        // Only blendable draws record a phase, so draws through a rounded or fractional clip never
        // lead to a mask.
        e.direct_phase = phase;
    }
    ++m_direct_draws;
    cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
    cairo_move_to(cr, top_left.x, top_left.y);
    pango_cairo_show_layout(cr, e.layout.get());
}

void TextRenderer::draw_text_centered_v(Canvas& canvas, std::string_view text, double x, double center_y,
                                        double size, int weight, Color color) {
    // Measuring and drawing use the same key, so the draw's lookup is a cache hit.
    TextSize s = measure_weighted(text, size, weight);
    draw_text_weighted(canvas, text, {x, center_y - s.height / 2}, size, weight, color);
}

void TextRenderer::draw_text_centered(Canvas& canvas, std::string_view text, Point center, double size,
                                      int weight, Color color) {
    TextSize s = measure_weighted(text, size, weight);
    draw_text_weighted(canvas, text, {center.x - s.width / 2, center.y - s.height / 2}, size, weight, color);
}

void TextRenderer::draw_rich(Canvas& canvas, const RichTextLayout& layout, Point top_left, Color base_color) {
    if (!layout.pango()) return;
    cairo_t* cr = canvas.cairo();
    // Rich layouts are not cached, so their ink is measured again on every call and they always
    // draw directly.
    if (outside_clip(cr, pixel_ink(layout.pango()), top_left)) return;
    cairo_set_source_rgba(cr, base_color.r, base_color.g, base_color.b, base_color.a);
    cairo_move_to(cr, top_left.x, top_left.y);
    pango_cairo_show_layout(cr, layout.pango());
}

}  // namespace kivo_ui
