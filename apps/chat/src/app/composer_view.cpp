#include "apps/chat/src/app/composer_view.h"

#include <algorithm>

#include "apps/chat/src/app/chat_app.h"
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

double composer_height(Frame& frame, const kivo_ui::TextInput& field, double width) {
    double s = frame.theme->interface_scale;
    double text_h = field.content_height(*frame.text, std::max(width, 40 * s));
    return std::clamp(76 * s + std::max(text_h - 19 * s, 0.0), 76 * s, 200 * s);
}

Rect composer_rect(Frame& frame, const ChatApp& app, const Rect& main) {
    double s = frame.theme->interface_scale;
    double h = composer_height(frame, app.composer.main, main.width - 48 * s);
    return Rect::from_ltrb(main.left() + 14 * s, main.bottom() - 12 * s - h, main.right() - 14 * s,
                           main.bottom() - 12 * s);
}

void draw_composer(Canvas& canvas, Frame& frame, const ChatApp& app, const Rect& box) {
    draw_composer_box(canvas, frame, app, box, ComposerKind::Main);
}

void draw_composer_box(Canvas& canvas, Frame& frame, const ChatApp& app, const Rect& box, ComposerKind kind) {
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    const kivo_ui::Metrics& m = theme.metrics;
    double s = theme.interface_scale;
    if (!app.may_write()) {
        surface::card(canvas, theme, box, 14 * s, 0.35);
        text_at(canvas, frame, "🔒 View-only access to this workspace", box.left() + 16 * s, box.center().y,
                14, 0, c.text_muted);
        return;
    }
    kivo_ui::TextInput& field = composer_field(app, kind);
    bool active = active_composer(app) == kind && !app.editing_message;
    canvas.fill_rounded(box, 14 * s, c.input_fill);
    if (active)
        canvas.stroke_rounded(box, 14 * s, 1.6 * s, c.focus);
    else
        canvas.stroke_rounded(box, 14 * s, 1.0 * s, c.edge);

    double control = m.control_size * s;
    double left = box.left() + m.gap * s;
    if (kind == ComposerKind::Main) {
        Rect plus{left, box.center().y - control / 2, control, control};
        kivo_ui::Button::paint(canvas, theme, *frame.text, plus, "+", kivo_ui::ButtonStyle::Normal,
                               {frame.hovered(plus), false, false, false}, 8 * s, 16);
        frame.add_region(canvas, plus, std::string(target::attach));
        left = plus.right() + m.pad_h * s;
    }
    Rect send{box.right() - m.gap * s - 44 * s, box.center().y - control / 2, 44 * s, control};
    bool ready = !trim_text(field.text()).empty();
    kivo_ui::Button::paint(canvas, theme, *frame.text, send, "➤",
                           ready ? kivo_ui::ButtonStyle::Accent : kivo_ui::ButtonStyle::Normal,
                           {frame.hovered(send), false, !ready, false}, 9 * s, 15);
    frame.add_region(canvas, send, std::string(target::send));
    double emoji_w = text_width(frame, "🙂", 16);
    Rect emoji{send.left() - m.pad_h * s - emoji_w, box.center().y - control / 2, emoji_w, control};
    text_at(canvas, frame, "🙂", emoji.left(), emoji.center().y, 16, 0, c.text_muted);
    frame.add_region(canvas, emoji, std::string(target::composer_emoji));

    double right = std::max(emoji.left() - m.pad_h * s, left + 40 * s);
    double text_h = field.content_height(*frame.text, right - left);
    double visible_h = std::min(text_h, box.height - 16 * s);
    Rect text_box =
        Rect::from_ltrb(left, box.center().y - visible_h / 2, right, box.center().y + visible_h / 2);
    field.set_focused(active);
    field.layout(*frame.text, text_box);
    field.draw(canvas, theme);
    frame.add_region(canvas, Rect::from_ltrb(left, box.top(), right, box.bottom()),
                     std::string(kind == ComposerKind::Main ? target::composer : target::thread_composer));
}

void draw_message_editor(Canvas& canvas, Frame& frame, const ChatApp& app, const Rect& body) {
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    double s = theme.interface_scale;
    double x = body.left();
    double w = body.width;
    Rect box = Rect::from_ltrb(x - 8 * s, body.top(), x + w + 8 * s, body.top() + body.height + 16 * s);
    canvas.fill_rounded(box, 10 * s, c.input_fill);
    canvas.stroke_rounded(box, 10 * s, 1.6 * s, c.focus);
    kivo_ui::TextInput& editor = app.composer.editor;
    editor.set_placeholder("Edit message…");
    editor.set_focused(true);
    Rect field = Rect::from_ltrb(x - 10 * s, box.top() + 8 * s, x + w + 10 * s, box.bottom() - 8 * s);
    editor.layout(*frame.text, field.inset(8 * s, 0));
    editor.draw(canvas, theme);
    frame.add_region(canvas, field, std::string(target::message_edit));

    double below = box.bottom() + 2 * s;
    frame.text->draw_text(canvas, "Enter to save · Esc to cancel", {x, below + 4 * s}, 11, c.text_muted);
    Rect save{box.right() - 56 * s, below, 56 * s, 24 * s};
    canvas.fill_rounded(save, 7 * s, c.accent);
    frame.text->draw_text_centered(canvas, "Save", save.center(), 12.5, 2, kivo_ui::Color{1, 1, 1, 1});
    frame.add_region(canvas, save, std::string(target::edit_save));
    Rect cancel{save.left() - 8 * s - 62 * s, below, 62 * s, 24 * s};
    kivo_ui::Button::paint(canvas, theme, *frame.text, cancel, "Cancel", kivo_ui::ButtonStyle::Normal,
                           {frame.hovered(cancel), false, false, false}, 7 * s, 12.5);
    frame.add_region(canvas, cancel, std::string(target::edit_cancel));
}

Rect emoji_picker_rect(const ChatApp& app, const Rect& window, double s) {
    double w = emoji_picker_width * s;
    double h = emoji_picker_height * s;
    kivo_ui::Point at = app.composer.picker.anchor;
    double x =
        std::clamp(at.x, window.left() + 8 * s, std::max(window.left() + 8 * s, window.right() - w - 8 * s));
    double y =
        std::clamp(at.y, window.top() + 8 * s, std::max(window.top() + 8 * s, window.bottom() - h - 8 * s));
    return {x, y, w, h};
}

void draw_emoji_picker(Canvas& canvas, Frame& frame, const ChatApp& app) {
    if (!app.composer.picker.open) return;
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    double s = theme.interface_scale;
    frame.add_region(canvas, frame.window, std::string(target::dismiss));
    Rect panel = emoji_picker_rect(app, frame.window, s);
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
            Rect r{panel.left() + 12 * s + double(i % 7) * cell, grid_top + double(i / 7) * cell, cell, cell};
            if (frame.hovered(r)) canvas.fill_rounded(r.inset(2 * s), 8 * s, c.lift(0.45));
            frame.text->draw_text_centered(canvas, section.emojis[i], r.center(), 19, 0, c.text);
            frame.add_region(canvas, r.inset(2 * s), target::with(target::emoji_choice, section.emojis[i]));
        }
        size_t rows = (section.emojis.size() + 6) / 7;
        y = grid_top + double(rows) * cell + 6 * s + 8 * s;
    }
}

}  // namespace chat::app
