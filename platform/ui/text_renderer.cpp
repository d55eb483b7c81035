#include "platform/ui/text_renderer.h"

#include <cmath>
#include <cstring>

#include "platform/ui/rich_text.h"

namespace kivo_ui {

namespace {

PangoWeight pango_weight(int step) {
    switch (step) {
        case 0: return PANGO_WEIGHT_NORMAL;
        case 1: return PANGO_WEIGHT_MEDIUM;
        case 2: return PANGO_WEIGHT_SEMIBOLD;
        default: return step < 0 ? PANGO_WEIGHT_NORMAL : PANGO_WEIGHT_BOLD;
    }
}

void append_bits(std::string& key, const void* p, size_t n) { key.append(static_cast<const char*>(p), n); }

}  // namespace

std::string valid_utf8(std::string_view text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
    gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(fixed);
    g_free(fixed);
    return out;
}

PangoFontDescription* make_font(const std::string& family, double pixel_size, int weight) {
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, family.c_str());
    pango_font_description_set_absolute_size(desc, std::max(1.0, pixel_size) * PANGO_SCALE);
    pango_font_description_set_weight(desc, pango_weight(weight));
    return desc;
}

TextRenderer::TextRenderer(std::string family, size_t cache_capacity)
    : m_family(std::move(family)), m_capacity(cache_capacity ? cache_capacity : 1) {
    m_font_map = pango_cairo_font_map_new();
    m_context = pango_font_map_create_context(m_font_map);
    cairo_font_options_t* opts = cairo_font_options_create();
    cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(m_context, opts);
    cairo_font_options_destroy(opts);
    pango_context_set_round_glyph_positions(m_context, FALSE);
}

TextRenderer::~TextRenderer() {
    m_cache.clear();
    if (m_context) g_object_unref(m_context);
    if (m_font_map) g_object_unref(m_font_map);
}

void TextRenderer::clear_cache() {
    m_cache.clear();
    m_lru.clear();
}

LayoutRef TextRenderer::new_layout(double size, int weight) {
    LayoutRef layout(pango_layout_new(m_context));
    PangoFontDescription* desc = make_font(m_family, size * m_scale, weight);
    pango_layout_set_font_description(layout.get(), desc);
    pango_font_description_free(desc);
    return layout;
}

TextRenderer::Entry& TextRenderer::lookup(std::string_view text, double size, int weight,
                                          std::optional<double> wrap_width) {
    // Key: quantised size, weight and wrap (1/64 px), then the text bytes.
    int32_t q_size = static_cast<int32_t>(std::lround(size * m_scale * 64));
    int32_t q_wrap = wrap_width ? static_cast<int32_t>(std::lround(std::max(0.0, *wrap_width) * 64)) : -1;
    int8_t q_weight = static_cast<int8_t>(weight);
    m_key.clear();
    append_bits(m_key, &q_size, sizeof q_size);
    append_bits(m_key, &q_wrap, sizeof q_wrap);
    append_bits(m_key, &q_weight, sizeof q_weight);
    m_key.append(text);

    auto it = m_cache.find(m_key);
    if (it != m_cache.end()) {
        ++m_hits;
        m_lru.splice(m_lru.begin(), m_lru, it->second.lru);
        return it->second;
    }
    ++m_misses;
    if (m_cache.size() >= m_capacity) {
        m_cache.erase(m_lru.back());
        m_lru.pop_back();
    }
    LayoutRef layout = new_layout(size, weight);
    std::string valid = valid_utf8(text);
    pango_layout_set_text(layout.get(), valid.data(), static_cast<int>(valid.size()));
    if (wrap_width) {
        pango_layout_set_width(layout.get(), static_cast<int>(std::max(0.0, *wrap_width) * PANGO_SCALE));
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    }
    PangoRectangle logical;
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    TextSize measured{double(logical.width) / PANGO_SCALE, double(logical.height) / PANGO_SCALE};
    m_lru.push_front(m_key);
    auto [pos, _] = m_cache.emplace(m_key, Entry{std::move(layout), measured, m_lru.begin()});
    return pos->second;
}

TextSize TextRenderer::measure(std::string_view text, double size, std::optional<double> wrap_width) {
    return lookup(text, size, 0, wrap_width).size;
}

TextSize TextRenderer::measure_weighted(std::string_view text, double size, int weight,
                                        std::optional<double> wrap_width) {
    return lookup(text, size, weight, wrap_width).size;
}

double TextRenderer::line_height(double size, int weight) { return lookup("Ag", size, weight, {}).size.height; }

LayoutRef TextRenderer::layout(std::string_view text, double size, int weight, std::optional<double> wrap_width) {
    return lookup(text, size, weight, wrap_width).layout;
}

void TextRenderer::draw_text(Canvas& canvas, std::string_view text, Point top_left, double size, Color color,
                             std::optional<double> wrap_width) {
    draw_text_weighted(canvas, text, top_left, size, 0, color, wrap_width);
}

void TextRenderer::draw_text_weighted(Canvas& canvas, std::string_view text, Point top_left, double size, int weight,
                                      Color color, std::optional<double> wrap_width) {
    if (text.empty()) return;
    Entry& e = lookup(text, size, weight, wrap_width);
    cairo_t* cr = canvas.cairo();
    cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
    cairo_move_to(cr, top_left.x, top_left.y);
    pango_cairo_show_layout(cr, e.layout.get());
}

void TextRenderer::draw_text_centered_v(Canvas& canvas, std::string_view text, double x, double center_y, double size,
                                        int weight, Color color) {
    TextSize s = measure_weighted(text, size, weight);
    draw_text_weighted(canvas, text, {x, center_y - s.height / 2}, size, weight, color);
}

void TextRenderer::draw_text_centered(Canvas& canvas, std::string_view text, Point center, double size, int weight,
                                      Color color) {
    TextSize s = measure_weighted(text, size, weight);
    draw_text_weighted(canvas, text, {center.x - s.width / 2, center.y - s.height / 2}, size, weight, color);
}

void TextRenderer::draw_rich(Canvas& canvas, const RichTextLayout& layout, Point top_left, Color base_color) {
    if (!layout.pango()) return;
    cairo_t* cr = canvas.cairo();
    cairo_set_source_rgba(cr, base_color.r, base_color.g, base_color.b, base_color.a);
    cairo_move_to(cr, top_left.x, top_left.y);
    pango_cairo_show_layout(cr, layout.pango());
}

}  // namespace kivo_ui
