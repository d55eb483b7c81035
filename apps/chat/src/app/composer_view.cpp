/*
 * Lays out and draws the text-entry surfaces over the frame: the composer boxes, the inline
 * message editor and the emoji picker. The geometry functions compute rectangles from the theme
 * metrics and the interface scale. The draw functions paint those rectangles and register each one
 * as a hit region whose target string the app handles later. Every fixed size is a logical size
 * multiplied by the scale `s`, while the theme metrics are used as they are.
 */
#include "apps/chat/src/app/composer_view.h"

#include <algorithm>

#include "apps/chat/src/app/chat_services.h"
#include "apps/chat/src/app/targets.h"
#include "apps/chat/src/app/view_common.h"
#include "apps/chat/src/app/views.h"
#include "apps/chat/src/records/text.h"
#include "platform/ui/surface.h"
#include "platform/ui/widgets.h"

namespace chat::app {

namespace surface = kivo_ui::surface;
using kivo_ui::Canvas;
using kivo_ui::Frame;
using kivo_ui::Rect;

// Built once on first use. Some emojis sit in more than one section, so their cells share a single
// choice target; hovering one highlights them all.
const std::vector<EmojiSection>& emoji_sections() {
    static const std::vector<EmojiSection> sections = {
        {"Frequent", {"👍", "🎉", "❤️", "😂", "🚀", "👀"}},
        {"Smileys", {"😀", "😄", "😁", "😂", "🙂", "😉", "😍", "😎", "🤔", "😇", "🥳", "😴"}},
        {"Gestures", {"👍", "👎", "👏", "🙌", "🙏", "💪", "🤝", "👋", "✌️", "🤙", "👀", "🫶"}},
        {"Symbols", {"❤️", "🔥", "⭐", "✨", "🎉", "🚀", "💯", "✅", "❌", "⚡", "💡", "📌"}},
        {"Objects", {"☕", "🍕", "🎧", "📷", "🖥️", "📝", "🐛", "🌈", "🌙", "☀️", "🎈", "🧩"}},
    };
    return sections;
}

// The wrap width never drops below 40 logical units. With s = 1, text up to 19 tall gives 76; text
// 60 tall gives 76 + 41 = 117; anything above 143 is held at 200.
double composer_height(kivo_ui::TextRenderer& text, double s, const kivo_ui::TextInput& field, double width) {
    double text_h = field.content_height(text, std::max(width, 40 * s));
    return std::clamp(76 * s + std::max(text_h - 19 * s, 0.0), 76 * s, 200 * s);
}

ComposerGeometry composer_geometry(const kivo_ui::Theme& theme, kivo_ui::TextRenderer& text,
                                   const kivo_ui::TextInput& field, const Rect& box, ComposerKind kind) {
    const kivo_ui::Metrics& m = theme.metrics;
    double s = theme.interface_scale;
    ComposerGeometry g;
    g.box = box;
    // The theme's metrics are in pixels already; only the fixed sizes here
    // are logical.
    double control = m.control_size;
    double left = box.left() + m.gap;
    // Only the main composer gets the attach button, and the text then starts to its right; the
    // thread composer's text starts at the gap.
    if (kind == ComposerKind::Main) {
        g.plus = {left, box.center().y - control / 2, control, control};
        left = g.plus.right() + m.pad_h;
    }
    // The send button is pinned at the right edge and the emoji glyph sits left of it, at its
    // measured width.
    g.send = {box.right() - m.gap - 44 * s, box.center().y - control / 2, 44 * s, control};
    double emoji_w = text.measure_weighted("🙂", 16, 0).width;
    g.emoji = {g.send.left() - m.pad_h - emoji_w, box.center().y - control / 2, emoji_w, control};
    // Keeps the field at least 40 logical units wide even when that means overlapping the emoji
    // control in a narrow box.
    double right = std::max(g.emoji.left() - m.pad_h, left + 40 * s);
    double text_h = field.content_height(text, right - left);
    // The visible field is centered vertically and capped at 16 logical units less than the box
    // height. The click region still spans the box's full height.
    double visible_h = std::min(text_h, box.height - 16 * s);
    g.field = Rect::from_ltrb(left, box.center().y - visible_h / 2, right, box.center().y + visible_h / 2);
    g.field_region = Rect::from_ltrb(left, box.top(), right, box.bottom());
    return g;
}

// With s = 1, a 300-wide column gives 300 + 20 - 16 = 304. This must match editor_geometry, whose
// field region reaches 10 past each side of the column and is inset 8 on each side.
double editor_text_width(double column_width, double s) {
    // The field reaches 10 past the column on both sides, less 8 of padding.
    return column_width + 4 * s;
}

EditorGeometry editor_geometry(const Rect& body, double s) {
    EditorGeometry g;
    double x = body.left();
    double w = body.width;
    // The box reaches 8 past each side of the body and 16 below its height, leaving room for the
    // field region's 8 of vertical inset.
    g.box = Rect::from_ltrb(x - 8 * s, body.top(), x + w + 8 * s, body.top() + body.height + 16 * s);
    g.field_region = Rect::from_ltrb(x - 10 * s, g.box.top() + 8 * s, x + w + 10 * s, g.box.bottom() - 8 * s);
    g.field = g.field_region.inset(8 * s, 0);
    // The hint, Save and Cancel sit on one row 2 below the box; Cancel ends 8 to the left of Save.
    double below = g.box.bottom() + 2 * s;
    g.hint = {x, below + 4 * s};
    g.save = {g.box.right() - 56 * s, below, 56 * s, 24 * s};
    g.cancel = {g.save.left() - 8 * s - 62 * s, below, 62 * s, 24 * s};
    return g;
}

void draw_composer(Canvas& canvas, Frame& frame, const ChatState& state, const FrameLayout& layout,
                   const Rect& box) {
    // Uses the layout's main-composer geometry and swaps in the box the caller actually draws
    // into.
    ComposerGeometry geometry = layout.composer;
    geometry.box = box;
    draw_composer_box(canvas, frame, state, layout, geometry, ComposerKind::Main);
}

void draw_composer_box(Canvas& canvas, Frame& frame, const ChatState& state, const FrameLayout& layout,
                       const ComposerGeometry& g, ComposerKind kind) {
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    double s = theme.interface_scale;
    const Rect& box = g.box;
    // Without write access, only the banner is drawn and no regions are added, so the box has no
    // attach, send, emoji or field targets.
    if (!state.may_write()) {
        surface::card(canvas, theme, box, 14 * s, 0.35);
        text_at(canvas, frame, "🔒 View-only access to this workspace", box.left() + 16 * s, box.center().y,
                14, 0, c.text_muted);
        return;
    }
    const kivo_ui::TextInput& field = composer_field(*layout.fields, kind);
    // A composer shows the focus stroke only while it is the active one and no inline edit is
    // running, because the editor holds the focus then.
    bool active = active_composer(state) == kind && !state.editing_message;
    canvas.fill_rounded(box, 14 * s, c.input_fill);
    if (active)
        canvas.stroke_rounded(box, 14 * s, 1.6 * s, c.focus);
    else
        canvas.stroke_rounded(box, 14 * s, 1.0 * s, c.edge);

    if (kind == ComposerKind::Main) {
        kivo_ui::Button::paint(canvas, theme, *frame.text, g.plus, "+", kivo_ui::ButtonStyle::Normal,
                               {state.is_hovered(target::attach), false, false, false}, 8 * s, 16);
        frame.add_region(canvas, g.plus, std::string(target::attach));
    }
    // The send button is styled as disabled when the trimmed text is empty, yet its region is
    // still added, so a click on it still reaches the send target.
    bool ready = !trim_text(field.text()).empty();
    kivo_ui::Button::paint(canvas, theme, *frame.text, g.send, "➤",
                           ready ? kivo_ui::ButtonStyle::Accent : kivo_ui::ButtonStyle::Normal,
                           {state.is_hovered(target::send), false, !ready, false}, 9 * s, 15);
    frame.add_region(canvas, g.send, std::string(target::send));
    text_at(canvas, frame, "🙂", g.emoji.left(), g.emoji.center().y, 16, 0, c.text_muted);
    frame.add_region(canvas, g.emoji, std::string(target::composer_emoji));

    field.draw(canvas, theme);
    // The field's click region names which composer was hit, so a click can move the focus between
    // the main and thread composers.
    frame.add_region(canvas, g.field_region,
                     std::string(kind == ComposerKind::Main ? target::composer : target::thread_composer));
}

void draw_message_editor(Canvas& canvas, Frame& frame, const ChatState& state, const FrameLayout& layout,
                         const EditorGeometry& g) {
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    double s = theme.interface_scale;
    canvas.fill_rounded(g.box, 10 * s, c.input_fill);
    canvas.stroke_rounded(g.box, 10 * s, 1.6 * s, c.focus);
    layout.fields->editor.draw(canvas, theme);
    // The whole field region is hit-tested as the edit target, not just the visible text.
    frame.add_region(canvas, g.field_region, std::string(target::message_edit));

    frame.text->draw_text(canvas, "Enter to save · Esc to cancel", g.hint, 11, c.text_muted);
    canvas.fill_rounded(g.save, 7 * s, c.accent);
    frame.text->draw_text_centered(canvas, "Save", g.save.center(), 12.5, 2, kivo_ui::Color{1, 1, 1, 1});
    frame.add_region(canvas, g.save, std::string(target::edit_save));
    kivo_ui::Button::paint(canvas, theme, *frame.text, g.cancel, "Cancel", kivo_ui::ButtonStyle::Normal,
                           {state.is_hovered(target::edit_cancel), false, false, false}, 7 * s, 12.5);
    frame.add_region(canvas, g.cancel, std::string(target::edit_cancel));
}

// The upper bound is raised to at least the lower bound, so std::clamp gets a valid range even
// when the window is smaller than the panel; the panel then pins 8 from the left or top edge. For
// example, with s = 1 and a 1280-wide window, an anchor at x = 5000 lands at 1280 - 320 - 8 = 952.
Rect emoji_picker_rect(const ChatState& state, const Rect& window, double s) {
    double w = emoji_picker_width * s;
    double h = emoji_picker_height * s;
    kivo_ui::Point at = state.composer.picker.anchor;
    double x =
        std::clamp(at.x, window.left() + 8 * s, std::max(window.left() + 8 * s, window.right() - w - 8 * s));
    double y =
        std::clamp(at.y, window.top() + 8 * s, std::max(window.top() + 8 * s, window.bottom() - h - 8 * s));
    return {x, y, w, h};
}

void draw_emoji_picker(Canvas& canvas, Frame& frame, const ChatState& state, const FrameLayout& layout,
                       const Rect& window) {
    (void)layout;
    if (!state.composer.picker.open) return;
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    double s = theme.interface_scale;
    // A window-wide dismiss region is added first, and the panel and cell regions are added over
    // it, so clicks outside the panel close the picker.
    frame.add_region(canvas, window, std::string(target::dismiss));
    Rect panel = emoji_picker_rect(state, window, s);
    surface::shadow(canvas, theme, panel, 14 * s);
    canvas.fill_rounded(panel, 14 * s, c.sidebar);
    surface::edge_outline(canvas, theme, panel, 14 * s);
    // The panel itself swallows clicks between the cells.
    frame.add_region(canvas, panel, std::string(target::control) + "emoji-panel");
    frame.text->draw_text_weighted(canvas, "Emoji", {panel.left() + 14 * s, panel.top() + 12 * s}, 13, 2,
                                   c.text);

    double cell = emoji_cell * s;
    double y = panel.top() + 36 * s;
    for (const EmojiSection& section : emoji_sections()) {
        frame.text->draw_text(canvas, section.title, {panel.left() + 12 * s, y}, 10.5, c.text_muted);
        double grid_top = y + 16 * s;
        for (size_t i = 0; i < section.emojis.size(); ++i) {
            // Cells run 7 to a row: index 9 falls in column 2 of row 1.
            Rect r{panel.left() + 12 * s + double(i % 7) * cell, grid_top + double(i / 7) * cell, cell, cell};
            // The hover check and the region use the same id string, so the highlight follows the
            // region under the pointer.
            std::string id = target::with(target::emoji_choice, section.emojis[i]);
            if (state.is_hovered(id)) canvas.fill_rounded(r.inset(2 * s), 8 * s, c.lift(0.45));
            frame.text->draw_text_centered(canvas, section.emojis[i], r.center(), 19, 0, c.text);
            frame.add_region(canvas, r.inset(2 * s), std::move(id));
        }
        // Rounds up to whole rows: 12 emojis take 2 rows, 6 take 1. The next title then starts 14
        // logical units below the last row.
        size_t rows = (section.emojis.size() + 6) / 7;
        y = grid_top + double(rows) * cell + 6 * s + 8 * s;
    }
}

}  // namespace chat::app
