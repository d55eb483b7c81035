/*
 * Paints buttons, avatars and presence dots from a Theme, derives initials and per-user palette
 * colours, and eases Transition progress. Button::paint picks fill and foreground per style and
 * lets the disabled state override them. It then draws body, outline, focus ring and label in that
 * order. User colours hash the id into the shared palette. Transition keeps linear progress and
 * applies smoothstep only when read.
 */
#include "platform/ui/widgets.h"

#include <glib.h>

#include <algorithm>

namespace kivo_ui {

namespace {

// A filled button darkens while pressed and brightens a little on hover.
Color filled(Color base, ButtonState state) {
    if (state.pressed) return base.mix(Color::hex(0x000000), 0.16f);
    if (state.hovered) return base.mix(Color::hex(0xffffff), 0.09f);
    return base;
}

}  // namespace

void Button::paint(Canvas& canvas, const Theme& theme, TextRenderer& text, const Rect& r,
                   std::string_view label, ButtonStyle style, ButtonState state, double radius,
                   double text_size) {
    const Colors& c = theme.colors;
    double s = theme.interface_scale;
    Color fill, fg;
    switch (style) {
        case ButtonStyle::Normal:
            // Normal buttons lift further from the window when hovered (0.9) and pressed (1.0),
            // instead of mixing with black or white.
            fill = c.lift(state.pressed ? 1.0 : state.hovered ? 0.9 : 0.72);
            fg = c.text;
            break;
        case ButtonStyle::Accent:
            fill = filled(c.accent, state);
            fg = c.on_accent;
            break;
        case ButtonStyle::Destructive:
            fill = filled(c.danger, state);
            fg = c.on_danger;
            break;
    }
    // Checked after the switch, so disabled wins over every style and over hovered or pressed.
    if (state.disabled) {
        fill = c.lift(0.35);
        fg = c.text_muted.alpha_scaled(0.8f);
    }
    // A pressed button shifts down one scaled pixel; the focus ring still uses r, so it stays put.
    Rect body = state.pressed && !state.disabled ? r.translated(0, 1 * s) : r;
    canvas.fill_rounded(body, radius, fill);
    // Only Normal buttons get an outline, derived from their own fill so it shows at every state.
    if (style == ButtonStyle::Normal) canvas.stroke_rounded(body, radius, 1, c.hairline_on(fill));
    if (state.focused) canvas.stroke_rounded(r.inset(-3 * s), radius + 3 * s, 2 * s, c.focus);
    text.draw_text_centered(canvas, label, body.center(), text_size, 2, fg);
}

std::string initials_of(std::string_view name) {
    std::string out;
    bool at_word_start = true;
    const char* p = name.data();
    const char* end = name.data() + name.size();
    // The 16-byte cap bounds work on long input; stopping at two characters happens below.
    while (p < end && out.size() < 16) {
        gunichar ch = g_utf8_get_char_validated(p, end - p);
        // The call returns -1 for invalid and -2 for incomplete sequences; either ends the scan
        // but keeps initials found so far, so "x\xff" gives "X".
        if (ch == gunichar(-1) || ch == gunichar(-2)) break;
        if (g_unichar_isspace(ch)) {
            at_word_start = true;
        } else if (at_word_start) {
            at_word_start = false;
            // A word starting with a non-alphanumeric character, such as an emoji, contributes
            // nothing; its later letters are skipped until the next space.
            if (g_unichar_isalnum(ch)) {
                char buf[8];
                int n = g_unichar_to_utf8(g_unichar_toupper(ch), buf);
                out.append(buf, size_t(n));
                // Counts characters, not bytes, so a multi-byte É counts once.
                if (g_utf8_strlen(out.c_str(), -1) == 2) break;
            }
        }
        p = g_utf8_next_char(p);
    }
    return out;
}

void Avatar::draw_at(Canvas& canvas, TextRenderer& text, Point center, double radius, Color fill,
                     std::string_view initials) {
    canvas.fill_circle(center, radius, fill);
    if (initials.empty() || radius < 4) return;
    // The renderer scales text sizes itself; the radius is already in pixels.
    double size = radius * 0.78 / std::max(0.25f, text.scale());
    text.draw_text_centered(canvas, initials, center, size, 3, Color::hex(0xffffff));
}

void Avatar::draw_presence(Canvas& canvas, const Theme& theme, Point center, double radius, Presence p,
                           Color surface) {
    Point dot{center.x + 0.72 * radius, center.y + 0.72 * radius};
    // The slightly larger circle in the surface colour cuts a ring, so the dot stands apart from
    // the avatar.
    canvas.fill_circle(dot, 0.32 * radius + 2, surface);
    canvas.fill_circle(dot, 0.32 * radius, presence::dot_color(theme, p));
}

namespace presence {

size_t palette_index(std::string_view user_id) {
    // FNV-1a with its 32-bit offset basis and prime; unsigned overflow wraps. The final mod 8
    // picks a palette slot that is the same for an id on every run.
    uint32_t h = 2166136261u;
    for (unsigned char c : user_id) {
        h ^= c;
        h *= 16777619u;
    }
    return h % 8;
}

Color user_color(const Theme& theme, std::string_view user_id) {
    return theme.colors.palette_color(palette_index(user_id));
}

Color dot_color(const Theme& theme, Presence p) {
    switch (p) {
        case Presence::Online:
            return theme.colors.success;
        case Presence::Idle:
            return theme.colors.warning;
        case Presence::DoNotDisturb:
            return theme.colors.danger;
        case Presence::Offline:
            return theme.colors.neutral;
    }
    // Reached only for a value outside the enum.
    return theme.colors.neutral;
}

}  // namespace presence

bool Transition::advance(double dt) {
    double target = m_open ? 1.0 : 0.0;
    // Negative dt counts as zero, and step is a fraction of the whole duration, so dt 0.1 with
    // duration 0.2 moves progress by 0.5.
    double step = std::max(0.0, dt) / m_duration;
    // Moves towards the target and stops at it, so reversing mid-way continues from the current
    // progress.
    m_progress =
        m_progress < target ? std::min(target, m_progress + step) : std::max(target, m_progress - step);
    return is_animating();
}

double Transition::value() const {
    double t = m_progress;
    // At t = 0.5 this gives 0.5; the slope is zero at 0 and 1, so starts and stops are smooth.
    return t * t * (3 - 2 * t);  // smoothstep
}

}  // namespace kivo_ui
