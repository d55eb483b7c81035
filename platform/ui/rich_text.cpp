/*
 * Shapes text into a Pango layout. Each styled byte range is clipped to the text, snapped to
 * character boundaries and turned into Pango attributes, and then the layout's logical size is
 * stored. Also formats byte counts with binary units.
 */
#include "platform/ui/rich_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kivo_ui {

namespace {

// Continuation bytes have the form 10xxxxxx, so for "é" (C3 A9) position 1 moves to 2; positions
// past the end become the size.
size_t to_boundary(const std::string& s, size_t pos) {
    pos = std::min(pos, s.size());
    while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
    return pos;
}

guint16 channel(float v) {
    // Clamps to 0..1 and scales to Pango's 16-bit range; 0.5 truncates to 32767.
    return static_cast<guint16>(std::clamp(v, 0.0f, 1.0f) * 65535.0f);
}

void insert(PangoAttrList* list, PangoAttribute* attr, size_t start, size_t end) {
    attr->start_index = static_cast<guint>(start);
    attr->end_index = static_cast<guint>(end);
    pango_attr_list_insert(list, attr);
}

void insert_color(PangoAttrList* list, Color c, size_t start, size_t end) {
    insert(list, pango_attr_foreground_new(channel(c.r), channel(c.g), channel(c.b)), start, end);
    if (c.a < 1.0f)
        insert(list, pango_attr_foreground_alpha_new(std::max<guint16>(1, channel(c.a))), start, end);
}

void insert_fill(PangoAttrList* list, Color c, size_t start, size_t end) {
    insert(list, pango_attr_background_new(channel(c.r), channel(c.g), channel(c.b)), start, end);
    if (c.a < 1.0f)
        insert(list, pango_attr_background_alpha_new(std::max<guint16>(1, channel(c.a))), start, end);
}

}  // namespace

RichTextLayout RichTextLayout::shape(TextRenderer& renderer, std::string_view text,
                                     std::span<const RichSpan> spans, double size,
                                     std::optional<double> wrap_width, const RichColors& colors) {
    RichTextLayout out;
    std::string valid = valid_utf8(text);
    out.m_layout = renderer.new_layout(size, 0);
    PangoLayout* layout = out.m_layout.get();
    pango_layout_set_text(layout, valid.data(), static_cast<int>(valid.size()));
    if (wrap_width) {
        // Negative widths wrap at zero; without a width the layout is given none and does not
        // wrap.
        pango_layout_set_width(layout, static_cast<int>(std::max(0.0, *wrap_width) * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    PangoAttrList* attrs = pango_attr_list_new();
    for (const RichSpan& span : spans) {
        // Spans index the bytes of `valid`. Limiting the length to what remains keeps start plus
        // length from overflowing. With 10 bytes, start 8 and length 5 give the range 8..10, and a
        // start past the end gives an empty range that is skipped.
        size_t raw_start = std::min(span.start, valid.size());
        size_t start = to_boundary(valid, raw_start);
        size_t end = to_boundary(valid, raw_start + std::min(span.length, valid.size() - raw_start));
        if (end <= start) continue;
        switch (span.style) {
            case RichStyle::Bold:
                insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD), start, end);
                break;
            case RichStyle::Italic:
                insert(attrs, pango_attr_style_new(PANGO_STYLE_ITALIC), start, end);
                break;
            case RichStyle::Strike:
                insert(attrs, pango_attr_strikethrough_new(TRUE), start, end);
                break;
            case RichStyle::Muted:
                insert_color(attrs, colors.muted, start, end);
                break;
            case RichStyle::Code:
                insert(attrs, pango_attr_family_new("DejaVu Sans Mono"), start, end);
                insert_fill(attrs, colors.code_fill, start, end);
                break;
            case RichStyle::Mention:
                insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_SEMIBOLD), start, end);
                insert_color(attrs, colors.mention_text, start, end);
                insert_fill(attrs, colors.mention_fill, start, end);
                break;
            case RichStyle::Link:
                insert_color(attrs, colors.link, start, end);
                insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), start, end);
                break;
        }
    }
    pango_layout_set_attributes(layout, attrs);
    // The layout holds its own reference to the list, so dropping ours here does not free it.
    pango_attr_list_unref(attrs);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    // Extents are in Pango units, hence the division by PANGO_SCALE.
    out.m_size = {double(logical.width) / PANGO_SCALE, double(logical.height) / PANGO_SCALE};
    return out;
}

namespace format {

std::string bytes(uint64_t count) {
    // Below 1024 the count prints as a whole number with no decimals.
    if (count < 1024) return fmt::format("{} B", count);
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(count) / 1024.0;
    size_t unit = 0;
    // Round first so that 1023.96 KB reads "1.0 MB", not "1024.0 KB".
    while (std::round(value * 10) / 10 >= 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    return fmt::format("{:.1f} {}", value, units[unit]);
}

}  // namespace format
}  // namespace kivo_ui
