/*
 * Shared painting helpers for the call views: picture lookup by user, avatar circles, the name
 * chip, the screen badge and icon, the live pill and the call buttons. Each one reads the
 * interface scale and colours from frame.theme and draws straight onto the canvas, with sizes
 * given in unscaled units times that scale. paint_call_button is the only one that also registers
 * a hit region on the frame, keyed by the button's hit id, so clicks can reach it.
 */
#include "apps/chat/src/render_call/tile_paint.h"

#include <algorithm>

#include "platform/ui/widgets.h"

namespace chat::render_call {

using kivo_ui::Rect;

// Yields null for a null map, a user not in the map, or an image with zero or negative width or
// height, so every caller falls back to its placeholder.
const kivo_ui::Image* find_picture(const PictureMap* pictures, const std::string& user) {
    if (!pictures) return nullptr;
    auto it = pictures->find(user);
    if (it == pictures->end() || it->second.width <= 0 || it->second.height <= 0) return nullptr;
    return &it->second;
}

void paint_avatar(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const CallTile& tile, Point centre,
                  double radius) {
    const kivo_ui::Colors& c = frame.theme->colors;
    // A tile with no person gets the neutral colour and a "?" instead of initials.
    if (!tile.person) {
        kivo_ui::Avatar::draw_at(canvas, *frame.text, centre, radius, c.neutral, "?");
        return;
    }
    kivo_ui::Avatar::draw_at(canvas, *frame.text, centre, radius,
                             c.palette_color(static_cast<size_t>(tile.person->color_idx)),
                             tile.person->initials);
}

void paint_name_chip(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const Rect& tile, bool muted,
                     std::string_view name) {
    double s = frame.theme->interface_scale;
    std::string text = std::string(muted ? "🔇" : "🎤") + "  " + std::string(name);
    kivo_ui::TextSize size = frame.text->measure(text, 12);
    // The pill is the text height plus 8s, and the text width plus 18s wide, but no wider than the
    // tile less a 10s margin on each side, and never under 1. For example, a 100-wide tile at s=1
    // with 120-wide text gives w = 80.
    double h = size.height + 8 * s;
    double w = std::min(size.width + 18 * s, std::max(tile.width - 20 * s, 1.0));
    // Anchored 10s in from the tile's left and bottom edges.
    Rect pill{tile.left() + 10 * s, tile.bottom() - 10 * s - h, w, h};
    canvas.fill_rounded(pill, h / 2, kivo_ui::Color{0, 0, 0, 0.55f});
    // The clip is inset 6s on each side, so a name too long for the capped width is cut off before
    // the rounded ends.
    canvas.push_clip(pill.inset(6 * s, 0));
    frame.text->draw_text(canvas, text, {pill.left() + 9 * s, pill.top() + 4 * s}, 12,
                          kivo_ui::Color{1, 1, 1, 1});
    canvas.pop_clip();
}

void paint_screen_icon(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const Rect& r) {
    const kivo_ui::Colors& c = frame.theme->colors;
    double s = frame.theme->interface_scale;
    // The screen takes the top 82% of r. The stand, 36% of the width and 3s tall, sits on r's
    // bottom edge.
    Rect screen{r.left(), r.top(), r.width, r.height * 0.82};
    canvas.fill_rounded(screen, 4 * s, c.accent.with_alpha(0.25f));
    canvas.stroke_rounded(screen, 4 * s, 2 * s, c.accent);
    double stand_w = r.width * 0.36;
    canvas.fill_rounded({r.center().x - stand_w / 2, r.bottom() - 3 * s, stand_w, 3 * s}, 1.5 * s, c.accent);
}

void paint_screen_badge(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, Point top_left) {
    double s = frame.theme->interface_scale;
    Rect badge{top_left.x, top_left.y, 24 * s, 18 * s};
    canvas.fill_rounded(badge, 5 * s, frame.theme->colors.accent);
    // Inset 6s across and 4.5s down from the 24s×18s badge, which leaves a 12s×9s screen outline.
    Rect screen = badge.inset(6 * s, 4.5 * s);
    canvas.stroke_rounded(screen, 1.5 * s, 1.5 * s, frame.theme->colors.on_accent);
}

void paint_live_pill(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, Point top_left, std::string_view text) {
    const kivo_ui::Colors& c = frame.theme->colors;
    double s = frame.theme->interface_scale;
    double h = 24 * s;
    // The text starts 22s in, after the dot centred at 12s, and keeps 10s after it, hence the
    // extra 32s.
    double w = frame.text->measure(text, 11.5).width + 32 * s;
    Rect pill{top_left.x, top_left.y, w, h};
    canvas.fill_rounded(pill, h / 2, kivo_ui::Color{0, 0, 0, 0.6f});
    canvas.fill_circle({pill.left() + 12 * s, pill.center().y}, 3.5 * s, c.danger);
    frame.text->draw_text_centered_v(canvas, text, pill.left() + 22 * s, pill.center().y, 11.5, 2,
                                     kivo_ui::Color{1, 1, 1, 1});
}

void paint_call_button(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const CallScene& scene,
                       const CallButton& button, double text_size) {
    // The same id is compared with the hovered id and later becomes the region id. It is moved
    // only in the last line, after every other use.
    std::string id(call_hit_id(button.hit));
    kivo_ui::ButtonState state;
    state.hovered = scene.hovered && *scene.hovered == id;
    state.pressed = button.pressed;
    state.disabled = !button.enabled;
    kivo_ui::ButtonStyle style =
        button.destructive ? kivo_ui::ButtonStyle::Destructive : kivo_ui::ButtonStyle::Normal;
    // Half the height, so short buttons are fully rounded, capped at 10s for taller ones.
    double radius = std::min(button.rect.height / 2, 10.0 * frame.theme->interface_scale);
    kivo_ui::Button::paint(canvas, *frame.theme, *frame.text, button.rect, button.label, style, state, radius,
                           text_size);
    // Disabled buttons are painted but get no region, so they take no clicks.
    if (button.enabled) frame.add_region(canvas, button.rect, std::move(id));
}

}  // namespace chat::render_call
