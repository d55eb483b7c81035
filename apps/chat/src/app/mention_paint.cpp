/*
 * Colours the mentions in message bodies per person. mention_spans keeps the well-formed,
 * non-overlapping mention ranges of a message, and mention_paint derives a text colour and a chip
 * fill for a person from the theme. colour_mentions writes both as Pango attributes over an
 * already shaped layout. A mention of the reader gets a filled chip; other mentions get only a
 * contrast-corrected text colour with a transparent fill.
 */
#include "apps/chat/src/app/mention_paint.h"

#include <pango/pango.h>

#include <algorithm>

#include "apps/chat/src/app/text_fit.h"
#include "platform/ui/color.h"
#include "platform/ui/widgets.h"

namespace chat::app {

namespace {

using kivo_ui::Color;

// Pango colours have 16 bits per channel: 1.0 becomes 65535 and 0.5 truncates to 32767; values
// outside 0..1 are clamped first.
guint16 channel16(float v) {
    return static_cast<guint16>(std::clamp(v, 0.0f, 1.0f) * 65535.0f);
}

// The list takes ownership of attr, and pango_attr_list_change replaces attributes of the same
// type where the ranges overlap.
void change(PangoAttrList* list, PangoAttribute* attr, size_t start, size_t end) {
    attr->start_index = static_cast<guint>(start);
    attr->end_index = static_cast<guint>(end);
    pango_attr_list_change(list, attr);
}

}  // namespace

MentionPaint mention_paint(const kivo_ui::Theme& theme, std::string_view user_id, bool reader) {
    const kivo_ui::Colors& c = theme.colors;
    Color user = kivo_ui::presence::user_color(theme, user_id);
    // When the mention is not of the reader, the text only needs 4.5:1 against the window and the
    // fill stays fully transparent.
    if (!reader) return {contrast_fix(user, c.window, 4.5), Color{0, 0, 0, 0}};
    // The chip: the colour pushed toward the surface, then back until it
    // stands out at 3:1.
    Color chip = mix_srgb8(user, c.window, 0.78);
    // Each step mixes a larger share, i/16, of the person's colour back into the pushed colour,
    // stopping at the first step that reaches 3:1 against the window.
    for (int i = 1; i <= 16 && kivo_ui::color::contrast_ratio(chip, c.window) < 3.0; ++i)
        chip = mix_srgb8(mix_srgb8(user, c.window, 0.78), user, i / 16.0);
    // If none of the sixteen steps reaches 3:1, contrast_fix forces it.
    if (kivo_ui::color::contrast_ratio(chip, c.window) < 3.0) chip = contrast_fix(chip, c.window, 3.0);
    // The text then needs 4.5:1 against the chip, not against the window.
    return {contrast_fix(user, chip, 4.5), chip};
}

kivo_ui::RichColors body_colors(const kivo_ui::Theme& theme) {
    const kivo_ui::Colors& c = theme.colors;
    kivo_ui::RichColors colours{};
    colours.mention_fill = Color{0, 0, 0, 0};
    colours.mention_text = c.text;
    colours.link = c.accent_text;
    colours.code_fill = c.lift(0.5);
    colours.muted = c.text_muted;
    return colours;
}

std::vector<MentionSpan> mention_spans(const MessageInfo& m) {
    std::vector<Mention> sorted = m.mentions;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Mention& a, const Mention& b) { return a.start < b.start; });
    std::vector<MentionSpan> spans;
    auto boundary = [&](std::uint64_t at) {
        // A boundary is the end of the text or any byte that is not a UTF-8 continuation byte
        // (10xxxxxx), so a span never splits a character.
        return at == m.text.size() ||
               (at < m.text.size() && (static_cast<unsigned char>(m.text[at]) & 0xC0) != 0x80);
    };
    std::uint64_t last_end = 0;
    for (const Mention& mention : sorted) {
        std::uint64_t end = mention.start + mention.len;
        // Mentions that overlap a kept span, run past the text or cut a character are dropped.
        // Because the list is sorted by start, the earlier-starting mention wins, and the stable
        // sort keeps input order among equal starts.
        if (mention.start < last_end || end > m.text.size() || !boundary(mention.start) || !boundary(end))
            continue;
        spans.push_back({{static_cast<size_t>(mention.start), static_cast<size_t>(mention.len),
                          kivo_ui::RichStyle::Mention},
                         mention.user});
        last_end = end;
    }
    return spans;
}

// The toolkit's rich text colours every mention alike; each span here takes
// its own person's colours over the shaped layout (same metrics, so the
// measured row height stays right).
void colour_mentions(const kivo_ui::RichTextLayout& rich, const std::vector<MentionSpan>& spans,
                     const kivo_ui::Theme& theme, std::string_view reader) {
    PangoLayout* layout = rich.pango();
    if (!layout || spans.empty()) return;
    PangoAttrList* current = pango_layout_get_attributes(layout);
    // A copy is edited so that the layout's existing attributes stay; set_attributes takes its own
    // reference, so the local one is released afterwards.
    PangoAttrList* attrs = current ? pango_attr_list_copy(current) : pango_attr_list_new();
    for (const MentionSpan& m : spans) {
        MentionPaint paint = mention_paint(theme, m.user, m.user == reader);
        size_t start = m.span.start;
        size_t end = m.span.start + m.span.length;
        change(attrs,
               pango_attr_foreground_new(channel16(paint.text.r), channel16(paint.text.g),
                                         channel16(paint.text.b)),
               start, end);
        // Alpha is kept at least 1, so the transparent fill of a non-reader mention is written as
        // 1, not 0.
        change(attrs, pango_attr_foreground_alpha_new(std::max<guint16>(1, channel16(paint.text.a))), start,
               end);
        change(attrs,
               pango_attr_background_new(channel16(paint.fill.r), channel16(paint.fill.g),
                                         channel16(paint.fill.b)),
               start, end);
        change(attrs, pango_attr_background_alpha_new(std::max<guint16>(1, channel16(paint.fill.a))), start,
               end);
    }
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
}

}  // namespace chat::app
