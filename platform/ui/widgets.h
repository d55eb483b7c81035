#pragma once

// Small stateless widgets: buttons, avatars, presence colours and the
// easing transition. Each paints from its arguments and keeps nothing.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ui/canvas.h"
#include "platform/ui/text_renderer.h"
#include "platform/ui/theme.h"

namespace kivo_ui {

enum class ButtonStyle { Normal, Accent, Destructive };

struct ButtonState {
    bool hovered = false;
    bool pressed = false;
    bool disabled = false;
    bool focused = false;
};

struct Button {
    // A rounded button with a centred label (text size at scale 1).
    static void paint(Canvas& canvas, const Theme& theme, TextRenderer& text, const Rect& r,
                      std::string_view label, ButtonStyle style, ButtonState state, double radius = 8,
                      double text_size = 13);
};

enum class Presence { Online, Idle, DoNotDisturb, Offline };

struct Avatar {
    // A filled circle with up to two initials in white.
    static void draw_at(Canvas& canvas, TextRenderer& text, Point center, double radius, Color fill,
                        std::string_view initials);
    // The presence dot of radius 0.32 r at (cx + 0.72 r, cy + 0.72 r) over a
    // ring of the surface colour 2 pixels wider.
    static void draw_presence(Canvas& canvas, const Theme& theme, Point center, double radius,
                              Presence presence, Color surface);
};

// Initials of a display name: the first letters of its first two words, upper case.
std::string initials_of(std::string_view name);

namespace presence {
// A stable palette index per user id (FNV-1a of the id's bytes).
size_t palette_index(std::string_view user_id);
Color user_color(const Theme& theme, std::string_view user_id);
Color dot_color(const Theme& theme, Presence p);
}  // namespace presence

// Presence colours for one frame's theme.
class PresenceCtx {
public:
    explicit PresenceCtx(const Theme& theme) : m_theme(&theme) {}
    Color color_for(std::string_view user_id) const { return presence::user_color(*m_theme, user_id); }
    Color dot_for(Presence p) const { return presence::dot_color(*m_theme, p); }

private:
    const Theme* m_theme;
};

// A value easing between 0 (closed) and 1 (open) over `duration` seconds,
// smooth at both ends; reversing mid-way continues from the current value.
class Transition {
public:
    explicit Transition(double duration = 0.2, bool open = false)
        : m_duration(duration > 0 ? duration : 0.001), m_progress(open ? 1 : 0), m_open(open) {}

    void set_open(bool open) { m_open = open; }
    // Jumps to the end state without animating.
    void snap(bool open) {
        m_open = open;
        m_progress = open ? 1 : 0;
    }
    bool is_open() const { return m_open; }
    // Advances by dt seconds; returns whether it is still animating.
    bool advance(double dt);
    double value() const;
    bool is_animating() const { return m_progress != (m_open ? 1.0 : 0.0); }

private:
    double m_duration;
    double m_progress;
    bool m_open;
};

}  // namespace kivo_ui
