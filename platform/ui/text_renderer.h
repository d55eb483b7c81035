#pragma once

// Text shaping and drawing with Pango. Shaping is the expensive part of
// drawing text, so every shaped layout is cached by (text, size, weight,
// wrap width): measuring or drawing the same message again costs a lookup.
// Text drawn a second time at the same subpixel phase is also kept
// pre-rendered (a TextMask, within a memory budget), so redrawing it is one
// blend; text outside the clip costs nothing.
//
// Sizes are pixels at interface scale 1; the renderer multiplies them by its
// scale (set from the theme each frame). Weight steps: 0 regular, 1 medium,
// 2 semibold, 3 bold. A TextRenderer belongs to the UI thread.

#include <pango/pangocairo.h>

#include <cstdint>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/ui/canvas.h"
#include "platform/ui/color.h"
#include "platform/ui/geometry.h"
#include "platform/ui/text_mask.h"

namespace kivo_ui {

struct TextSize {
    double width = 0;
    double height = 0;
    bool operator==(const TextSize&) const = default;
};

// Owning handle of a Pango layout (reference counted by GObject).
class LayoutRef {
public:
    LayoutRef() = default;
    explicit LayoutRef(PangoLayout* adopted) : m_layout(adopted) {}
    LayoutRef(const LayoutRef& o) : m_layout(o.m_layout) {
        if (m_layout) g_object_ref(m_layout);
    }
    LayoutRef(LayoutRef&& o) noexcept : m_layout(o.m_layout) { o.m_layout = nullptr; }
    LayoutRef& operator=(LayoutRef o) noexcept {
        std::swap(m_layout, o.m_layout);
        return *this;
    }
    ~LayoutRef() {
        if (m_layout) g_object_unref(m_layout);
    }
    PangoLayout* get() const { return m_layout; }
    explicit operator bool() const { return m_layout != nullptr; }

private:
    PangoLayout* m_layout = nullptr;
};

class TextRenderer {
public:
    explicit TextRenderer(std::string family = "Inter", size_t cache_capacity = 8192,
                          size_t mask_budget_bytes = 48 << 20);
    ~TextRenderer();
    TextRenderer(const TextRenderer&) = delete;
    TextRenderer& operator=(const TextRenderer&) = delete;

    // Interface scale; changing it keeps cached layouts of other scales.
    void set_scale(float scale) { m_scale = scale > 0 ? scale : 1.0f; }
    float scale() const { return m_scale; }

    // Ink-independent logical size of the text; with a wrap width the text
    // breaks at word boundaries (falling back to characters) within it.
    TextSize measure(std::string_view text, double size, std::optional<double> wrap_width = {});
    TextSize measure_weighted(std::string_view text, double size, int weight,
                              std::optional<double> wrap_width = {});
    // Height of one line of text at this size.
    double line_height(double size, int weight = 0);

    // Draws with the top-left corner of the text's logical box at `top_left`.
    void draw_text(Canvas& canvas, std::string_view text, Point top_left, double size, Color color,
                   std::optional<double> wrap_width = {});
    void draw_text_weighted(Canvas& canvas, std::string_view text, Point top_left, double size, int weight,
                            Color color, std::optional<double> wrap_width = {});
    // Draws the text vertically centred on a line through `center_y`.
    void draw_text_centered_v(Canvas& canvas, std::string_view text, double x, double center_y, double size,
                              int weight, Color color);

    // Draws the text with the centre of its logical box at `center`.
    void draw_text_centered(Canvas& canvas, std::string_view text, Point center, double size, int weight,
                            Color color);

    void draw_rich(Canvas& canvas, const class RichTextLayout& layout, Point top_left, Color base_color);

    // The cached layout for these inputs (shared; do not modify it).
    LayoutRef layout(std::string_view text, double size, int weight, std::optional<double> wrap_width);
    // A fresh layout that the caller may change (attributes, text).
    LayoutRef new_layout(double size, int weight);

    struct CacheStats {
        uint64_t hits = 0;
        uint64_t misses = 0;
        size_t entries = 0;
        uint64_t mask_draws = 0;    // draws that blended a pre-rendered mask
        uint64_t direct_draws = 0;  // draws through Pango and Cairo
        size_t mask_bytes = 0;
    };
    CacheStats cache_stats() const {
        return {m_hits, m_misses, m_cache.size(), m_mask_draws, m_direct_draws, m_mask_bytes};
    }
    void clear_cache();

    PangoContext* context() const { return m_context; }

private:
    struct Entry {
        LayoutRef layout;
        TextSize size;
        std::list<std::string>::iterator lru;
        std::optional<Rect> ink;            // from the layout origin, with a margin
        std::vector<TextMask> masks;        // one per phase, oldest first
        std::optional<Point> direct_phase;  // phase of the last direct draw
        std::optional<std::list<Entry*>::iterator> mask_lru;
    };
    Entry& lookup(std::string_view text, double size, int weight, std::optional<double> wrap_width);
    void draw_entry(Canvas& canvas, Entry& e, Point top_left, Color color);
    const TextMask* mask_for(Entry& e, Point phase);
    void drop_masks(Entry& e);
    void erase_oldest();

    std::string m_family;
    size_t m_capacity;
    float m_scale = 1.0f;
    PangoFontMap* m_font_map = nullptr;
    PangoContext* m_context = nullptr;
    std::unordered_map<std::string, Entry> m_cache;
    std::list<std::string> m_lru;  // front = most recently used
    std::string m_key;             // reused key buffer
    uint64_t m_hits = 0;
    uint64_t m_misses = 0;
    size_t m_mask_budget;
    size_t m_mask_bytes = 0;
    std::list<Entry*> m_mask_lru;  // entries holding masks, front = most recently drawn
    uint64_t m_mask_draws = 0;
    uint64_t m_direct_draws = 0;
};

// Text that is valid UTF-8: invalid sequences become U+FFFD.
std::string valid_utf8(std::string_view text);

// A Pango font description for a size in pixels and a weight step.
PangoFontDescription* make_font(const std::string& family, double pixel_size, int weight);

}  // namespace kivo_ui
