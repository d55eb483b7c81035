/*
 * Builds the dark and light Theme values. Each factory fills every Colors role with fixed colours,
 * shares one eight-colour palette, and scales the default Metrics by the interface scale.
 * Colors::lift and hairline_on derive more surface colours at draw time by mixing towards the text
 * colour, so they follow whichever scheme filled the Colors. Theme::of picks a factory by scheme,
 * and any value other than Light gives the dark theme.
 */
#include "platform/ui/theme.h"

namespace kivo_ui {

namespace {

constexpr std::array<Color, 8> default_palette = {
    Color::hex(0x5a5fd0), Color::hex(0x1f7f74), Color::hex(0xb54a32), Color::hex(0x8547b8),
    Color::hex(0x2a6fb0), Color::hex(0x9a6a00), Color::hex(0xb23b72), Color::hex(0x3f7a26),
};

// Starts from the default values Metrics declares and multiplies each field, so at s = 2 pad_h
// goes from 10 to 20. A field added to Metrics but not listed here stays unscaled.
Metrics scaled_metrics(float s) {
    Metrics m;
    m.pad_v *= s;
    m.pad_h *= s;
    m.gap *= s;
    m.inset *= s;
    m.title_size *= s;
    m.caption_size *= s;
    m.control_size *= s;
    return m;
}

}  // namespace

Color Colors::lift(double amount) const {
    // Dark surfaces lift towards the text colour, light ones towards it too
    // (a grey), so a lifted card always separates from the window.
    float strength = window.r + window.g + window.b > 1.5f ? 0.085f : 0.13f;
    // Text and the result are both forced opaque, so the lifted surface is solid whatever alpha
    // the colours carry.
    return window.mix(text.with_alpha(1.0f), static_cast<float>(amount) * strength).with_alpha(1.0f);
}

Color Colors::hairline_on(Color surface) const {
    // A fixed 14% mix towards opaque text. The surface's own alpha is dropped first, so a
    // translucent surface still yields a solid line.
    return surface.with_alpha(1.0f).mix(text.with_alpha(1.0f), 0.14f);
}

Theme Theme::dark(float interface_scale) {
    Theme t;
    t.scheme = Scheme::Dark;
    t.interface_scale = interface_scale;
    Colors& c = t.colors;
    c.window = Color::hex(0x1c1e24);
    c.sidebar = Color::hex(0x17191e);
    c.rail = Color::hex(0x111317);
    c.text = Color::hex(0xeceef2);
    c.text_muted = Color::hex(0xa4a9b6);
    c.accent = Color::hex(0x5361dc);
    c.on_accent = Color::hex(0xffffff);
    c.accent_text = Color::hex(0x9aa6ff);
    c.danger = Color::hex(0xf6868a);
    c.on_danger = Color::hex(0x1c0a0b);
    c.success = Color::hex(0x3fbf74);
    c.warning = Color::hex(0xe3a83c);
    c.neutral = Color::hex(0x7d8394);
    c.selection = Color::hex(0x5361dc);
    c.input_fill = Color::hex(0x24272e);
    c.edge = Color::hex(0x3a3e49);
    c.focus = Color::hex(0x8190ff);
    c.hairline = Color::hex(0x2d3038);
    c.scrim = Color::hex(0x000000);
    c.scrim_alpha = 0.62f;
    c.locked_fill = Color::hex(0x272a32);
    c.shadow = Color::hex(0x000000, 0.45f);
    c.palette = default_palette;
    t.metrics = scaled_metrics(interface_scale);
    return t;
}

Theme Theme::light(float interface_scale) {
    Theme t;
    t.scheme = Scheme::Light;
    t.interface_scale = interface_scale;
    Colors& c = t.colors;
    c.window = Color::hex(0xffffff);
    c.sidebar = Color::hex(0xf4f5f8);
    c.rail = Color::hex(0xe8eaef);
    c.text = Color::hex(0x1b1d23);
    c.text_muted = Color::hex(0x5a5f6c);
    c.accent = Color::hex(0x4151cc);
    c.on_accent = Color::hex(0xffffff);
    c.accent_text = Color::hex(0x3545bd);
    c.danger = Color::hex(0xc02f37);
    c.on_danger = Color::hex(0xffffff);
    c.success = Color::hex(0x17713c);
    c.warning = Color::hex(0x8f5600);
    c.neutral = Color::hex(0x858a96);
    c.selection = Color::hex(0x4151cc);
    c.input_fill = Color::hex(0xf4f5f8);
    c.edge = Color::hex(0xd3d6de);
    c.focus = Color::hex(0x4c5ce0);
    c.hairline = Color::hex(0xe4e6eb);
    c.scrim = Color::hex(0x0b0c10);
    c.scrim_alpha = 0.42f;
    c.locked_fill = Color::hex(0xeceef2);
    c.shadow = Color::hex(0x0b0c10, 0.18f);
    c.palette = default_palette;
    t.metrics = scaled_metrics(interface_scale);
    return t;
}

Theme Theme::of(Scheme scheme, float interface_scale) {
    return scheme == Scheme::Light ? light(interface_scale) : dark(interface_scale);
}

}  // namespace kivo_ui
