/*
 * Draws the two built-in demo pictures with cairo and pango and hands them back as toolkit images.
 * demo_picture matches the reference exactly and picks a size and a draw function. render then
 * creates an ARGB32 surface of that size, runs the draw function on it and copies the pixels out
 * row by row. The draw functions paint at fixed pixel coordinates derived from the size constants,
 * sharing small helpers for colours, rounded rectangles and text. The helpers that paint set their
 * own source colour before painting.
 */
#include "apps/chat/src/attachments/demo_pictures.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "apps/chat/src/attachments/block_layout.h"

namespace chat::attachments {
namespace {

// Colour components in cairo's 0..1 range.
struct Rgb {
    double r, g, b;
};

// Unpacks 0xRRGGBB into fractions; 0xF0566F gives 240/255, 86/255 and 111/255.
constexpr Rgb hex(unsigned value) {
    return {((value >> 16) & 0xff) / 255.0, ((value >> 8) & 0xff) / 255.0, (value & 0xff) / 255.0};
}

void set(cairo_t* cr, Rgb c, double alpha = 1.0) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

// Adds a closed rounded-rectangle path without filling it, going clockwise from the top-right
// corner with one quarter arc per corner. Starting a new sub-path keeps the path from joining the
// current point with a line. r must be at most half of w and h, or the corner arcs overlap.
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// Replaces the context's source colour, so a caller that strokes afterwards must set its colour
// again.
void fill_rounded(cairo_t* cr, double x, double y, double w, double h, double r, Rgb c, double alpha = 1.0) {
    rounded_rect(cr, x, y, w, h, r);
    set(cr, c, alpha);
    cairo_fill(cr);
}

enum class Align { Left, Centre };

// Text in the UI font, vertically centred on `cy`; answers its width.
double text(cairo_t* cr, std::string_view utf8, double x, double cy, double pixels, int weight, Rgb c,
            Align align) {
    // A fresh layout and font description are made on every call and both are freed before
    // returning, so nothing is cached between calls.
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Inter, Noto Sans, DejaVu Sans");
    // Absolute size is given in Pango units, so pixels are scaled by PANGO_SCALE; 13 pixels
    // becomes 13 × 1024.
    pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
    pango_font_description_set_weight(font, static_cast<PangoWeight>(weight));
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    // Pango draws from the layout's top-left corner. The top edge therefore sits half the measured
    // height above cy, and centred text starts half its width left of x.
    cairo_move_to(cr, align == Align::Centre ? x - w / 2.0 : x, cy - h / 2.0);
    set(cr, c);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(font);
    g_object_unref(layout);
    return w;
}

// One call participant as drawn on a tile.
struct Person {
    const char* name;
    const char* initials;
    Rgb colour;
    bool camera;  // the host keeps a live camera picture
    // Speaking adds a green ring around the tile; muted adds a mark and widens the name bar.
    bool speaking;
    bool muted;
};

// A soft "camera" picture: a lit wall, a window and a head-and-shoulders silhouette.
void draw_camera_feed(cairo_t* cr, double x, double y, double w, double h, Rgb tint) {
    // Diagonal wall gradient from a grey lifted by a fifth of the tint down to a near-black
    // corner; the pattern is destroyed right after the fill.
    cairo_pattern_t* wall = cairo_pattern_create_linear(x, y, x + w, y + h);
    cairo_pattern_add_color_stop_rgb(wall, 0, 0.30 + tint.r * 0.2, 0.27 + tint.g * 0.2, 0.25 + tint.b * 0.2);
    cairo_pattern_add_color_stop_rgb(wall, 1, 0.10, 0.10, 0.13);
    rounded_rect(cr, x, y, w, h, 12);
    cairo_set_source(cr, wall);
    cairo_fill(cr);
    cairo_pattern_destroy(wall);
    // Window light behind the speaker.
    fill_rounded(cr, x + w * 0.62, y + h * 0.12, w * 0.26, h * 0.42, 6, hex(0xDCE6F5), 0.22);
    // Shoulders, neck and head.
    double cx = x + w * 0.42, base = y + h;
    set(cr, hex(0x2C3E5C));
    // Shoulders: a curve rising 30% of the height from the bottom edge, closed back along it. The
    // figure is centred at 42% of the width, left of the window light.
    cairo_move_to(cr, cx - w * 0.24, base);
    cairo_curve_to(cr, cx - w * 0.22, base - h * 0.30, cx + w * 0.22, base - h * 0.30, cx + w * 0.24, base);
    cairo_close_path(cr);
    cairo_fill(cr);
    set(cr, hex(0xC89B7B));
    // Neck, then the head centred 47% of the height above the bottom.
    cairo_rectangle(cr, cx - w * 0.035, base - h * 0.36, w * 0.07, h * 0.12);
    cairo_fill(cr);
    cairo_arc(cr, cx, base - h * 0.47, h * 0.16, 0, 2 * M_PI);
    cairo_fill(cr);
    set(cr, hex(0x3A2A22));
    // Hair: the upper half of a slightly larger circle set 3% higher. With y pointing down, angles
    // from π to 2π run over the top.
    cairo_arc(cr, cx, base - h * 0.50, h * 0.165, M_PI * 1.02, M_PI * 1.98);
    cairo_fill(cr);
}

// A participant tile: a camera picture or an avatar disc on a dark rounded card, then a speaking
// ring and the name bar. They are drawn in that order so the bar stays on top.
void draw_tile(cairo_t* cr, double x, double y, double w, double h, const Person& p) {
    if (p.camera) {
        draw_camera_feed(cr, x, y, w, h, p.colour);
    } else {
        fill_rounded(cr, x, y, w, h, 12, hex(0x23252D));
        // Soft glow in the person's colour, fading from 20% opacity at the centre to nothing at
        // 60% of the tile width.
        cairo_pattern_t* glow =
            cairo_pattern_create_radial(x + w / 2, y + h / 2, 0, x + w / 2, y + h / 2, w * 0.6);
        cairo_pattern_add_color_stop_rgba(glow, 0, p.colour.r, p.colour.g, p.colour.b, 0.20);
        cairo_pattern_add_color_stop_rgba(glow, 1, p.colour.r, p.colour.g, p.colour.b, 0.0);
        rounded_rect(cr, x, y, w, h, 12);
        cairo_set_source(cr, glow);
        cairo_fill(cr);
        cairo_pattern_destroy(glow);
        double radius = h * 0.22;
        // Avatar disc raised 8 pixels above centre to leave room for the name bar; the initials
        // fill 80% of its radius.
        cairo_arc(cr, x + w / 2, y + h / 2 - 8, radius, 0, 2 * M_PI);
        set(cr, p.colour);
        cairo_fill(cr);
        text(cr, p.initials, x + w / 2, y + h / 2 - 8, radius * 0.8, 700, hex(0xFFFFFF), Align::Centre);
    }
    if (p.speaking) {
        // Inset by half the 3-pixel line width, so the whole stroke lies inside the tile.
        rounded_rect(cr, x + 1.5, y + 1.5, w - 3, h - 3, 11);
        set(cr, hex(0x3FCB8A));
        cairo_set_line_width(cr, 3);
        cairo_stroke(cr);
    }
    // Name bar in the lower left corner, with a mute mark when muted.
    cairo_push_group(cr);
    // The name is drawn into a group first only to learn its width. The bar goes down next, and
    // the saved text is painted over it.
    double name_w = text(cr, p.name, x + 20, y + h - 23, 13, 600, hex(0xFFFFFF), Align::Left);
    cairo_pattern_t* name = cairo_pop_group(cr);
    // The text starts 10 pixels into the bar, so adding 20 gives equal padding on both sides; a
    // muted person gets 22 more for the mark.
    double bar_w = name_w + 20 + (p.muted ? 22 : 0);
    fill_rounded(cr, x + 10, y + h - 36, bar_w, 26, 8, hex(0x000000), 0.55);
    cairo_set_source(cr, name);
    cairo_paint(cr);
    cairo_pattern_destroy(name);
    if (p.muted) {
        // The mark sits 16 pixels in from the bar's right end, on the text's centre line.
        double mx = x + 10 + bar_w - 16, my = y + h - 23;
        cairo_arc(cr, mx, my, 7, 0, 2 * M_PI);
        set(cr, hex(0xF0566F));
        cairo_fill(cr);
        set(cr, hex(0xFFFFFF));
        cairo_set_line_width(cr, 1.6);
        cairo_move_to(cr, mx - 3.5, my - 3.5);
        cairo_line_to(cr, mx + 3.5, my + 3.5);
        cairo_stroke(cr);
    }
}

// Paints the call grid: a dark vertical gradient, four participant tiles in two rows, then a
// control strip with icons and a status line.
void draw_call_grid(cairo_t* cr) {
    const double W = call_grid_width, H = call_grid_height;
    cairo_pattern_t* back = cairo_pattern_create_linear(0, 0, 0, H);
    cairo_pattern_add_color_stop_rgb(back, 0, 0.09, 0.09, 0.11);
    cairo_pattern_add_color_stop_rgb(back, 1, 0.06, 0.06, 0.08);
    cairo_set_source(cr, back);
    cairo_paint(cr);
    cairo_pattern_destroy(back);

    const std::array<Person, 4> people = {{
        {"Lena Hart", "LH", hex(0x2BB6A8), true, true, false},
        {"Otto Lind", "OL", hex(0xF08A4B), false, false, true},
        {"Nadia Frost", "NF", hex(0xE0609A), false, false, false},
        {"Caleb Stone", "CS", hex(0xA77BF3), false, false, false},
    }};
    const double pad = 14, gap = 10, bottom = 48;
    // At 640 × 360 each tile is (640 − 28 − 10) / 2 = 301 wide and (360 − 14 − 48 − 10) / 2 = 144
    // high; the 48-pixel strip below holds the controls.
    const double tile_w = (W - 2 * pad - gap) / 2, tile_h = (H - pad - bottom - gap) / 2;
    for (std::size_t i = 0; i < people.size(); ++i) {
        // i % 2 picks the column and i / 2 the row, so people 0 and 1 fill the top row.
        double x = pad + (i % 2) * (tile_w + gap), y = pad + (i / 2) * (tile_h + gap);
        draw_tile(cr, x, y, tile_w, tile_h, people[i]);
    }
    // Call controls along the bottom: mute, camera, share, and hang up.
    const std::array<Rgb, 4> controls = {hex(0x30323B), hex(0x30323B), hex(0x30323B), hex(0xF0566F)};
    // Four buttons at a 44-pixel pitch, centred on the middle. The first centre lies 1.5 pitches
    // left of it, at 320 − 66 = 254, and cy sits 2 pixels below the strip's centre line.
    double cx = W / 2 - 1.5 * 44, cy = H - bottom / 2 + 2;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        cairo_arc(cr, cx + i * 44, cy, 16, 0, 2 * M_PI);
        set(cr, controls[i]);
        cairo_fill(cr);
    }
    set(cr, hex(0xE9EAEE));
    cairo_set_line_width(cr, 2);
    // The icons are placed by offsets of 0, 44, 88 and 132 from the first button's centre, one per
    // button.
    fill_rounded(cr, cx - 4, cy - 9, 8, 12, 4, hex(0xE9EAEE));  // microphone
    cairo_arc(cr, cx, cy - 1, 7, 0.15 * M_PI, 0.85 * M_PI);
    cairo_stroke(cr);
    fill_rounded(cr, cx + 44 - 9, cy - 6, 13, 12, 3, hex(0xE9EAEE));  // camera body
    cairo_move_to(cr, cx + 44 + 4, cy);
    cairo_line_to(cr, cx + 44 + 10, cy - 5);
    cairo_line_to(cr, cx + 44 + 10, cy + 5);
    cairo_fill(cr);
    cairo_rectangle(cr, cx + 88 - 9, cy - 6, 18, 12);  // screen
    cairo_stroke(cr);
    set(cr, hex(0xFFFFFF));
    cairo_set_line_width(cr, 3);
    cairo_move_to(cr, cx + 132 - 7, cy + 1);
    cairo_line_to(cr, cx + 132 + 7, cy + 1);  // hang up
    cairo_stroke(cr);
    // Call status at the left of the strip, on the buttons' centre line.
    text(cr, "4 in call · 12:48", pad + 2, cy, 12, 500, hex(0x9EA1AC), Align::Left);
}

// Paints the shared screen: a gradient desk, a shadowed dark window with a header, a file list on
// the left, and a document of coloured word bars with line numbers and a caret.
void draw_shared_shot(cairo_t* cr) {
    const double W = shared_shot_width, H = shared_shot_height;
    cairo_pattern_t* desk = cairo_pattern_create_linear(0, 0, W, H);
    cairo_pattern_add_color_stop_rgb(desk, 0, 0.17, 0.19, 0.33);
    cairo_pattern_add_color_stop_rgb(desk, 1, 0.33, 0.18, 0.30);
    cairo_set_source(cr, desk);
    cairo_paint(cr);
    cairo_pattern_destroy(desk);

    // The shared window with its shadow.
    const double wx = 24, wy = 22, ww = W - 48, wh = H - 44;
    fill_rounded(cr, wx + 2, wy + 6, ww, wh, 12, hex(0x000000), 0.35);
    fill_rounded(cr, wx, wy, ww, wh, 12, hex(0x1B1C22));
    // Header bar: window buttons and a title.
    cairo_save(cr);
    // Clipping to the window's rounded shape keeps the square header corners from showing past its
    // rounded top.
    rounded_rect(cr, wx, wy, ww, wh, 12);
    cairo_clip(cr);
    cairo_rectangle(cr, wx, wy, ww, 34);
    set(cr, hex(0x26272F));
    cairo_fill(cr);
    cairo_restore(cr);
    const std::array<Rgb, 3> lights = {hex(0xF0566F), hex(0xF2B844), hex(0x3FCB8A)};
    for (std::size_t i = 0; i < lights.size(); ++i) {
        cairo_arc(cr, wx + 18 + i * 16, wy + 17, 5, 0, 2 * M_PI);
        set(cr, lights[i]);
        cairo_fill(cr);
    }
    text(cr, "design-handoff — call overlay", wx + ww / 2, wy + 17, 12, 600, hex(0xC9CBD3), Align::Centre);

    // A file list on the left, a document of text-like rows on the right.
    const double side = 132, top = wy + 34;
    // A second clip to the window covers the side panel, the rows and the caret, up to the restore
    // at the end.
    cairo_save(cr);
    rounded_rect(cr, wx, wy, ww, wh, 12);
    cairo_clip(cr);
    cairo_rectangle(cr, wx, top, side, wh - 34);
    set(cr, hex(0x17181D));
    cairo_fill(cr);
    // Nine file rows on a 24-pixel pitch. The third row is highlighted, every third gets an accent
    // icon, and (i × 23) % 52 varies the name bar between 40 and 91 pixels.
    for (int i = 0; i < 9; ++i) {
        double y = top + 16 + i * 24;
        if (i == 2) fill_rounded(cr, wx + 8, y - 5, side - 16, 20, 5, hex(0x6E7BFF), 0.35);
        fill_rounded(cr, wx + 18, y + 1, 8, 8, 2, i % 3 == 0 ? hex(0x6E7BFF) : hex(0x5D6070));
        fill_rounded(cr, wx + 32, y + 2, 40 + (i * 23) % 52, 6, 3, hex(0x9EA1AC), 0.8);
    }
    const std::array<Rgb, 5> tokens = {hex(0x9AA4FF), hex(0xE9EAEE), hex(0x2BB6A8), hex(0xF08A4B),
                                       hex(0x9EA1AC)};
    double x0 = wx + side + 22;
    fill_rounded(cr, x0, top + 18, 190, 12, 4, hex(0xE9EAEE));  // heading
    for (int row = 0; row < 14; ++row) {
        double y = top + 46 + row * 19;
        // Rows 1 and 2 of every four are indented 18 pixels, like nested lines.
        double x = x0 + ((row % 4 == 1 || row % 4 == 2) ? 18 : 0);
        // Line numbers are drawn before the break check, so blank rows keep their number.
        text(cr, std::to_string(row + 1), x0 - 12, y + 3, 9, 400, hex(0x5D6070), Align::Centre);
        if (row == 6 || row == 11) continue;  // paragraph breaks
        // Each row has 2 to 5 word bars of 22 to 79 pixels, spaced 8 apart, with colours cycled
        // through tokens. A bar that would reach within 20 pixels of the window's right edge ends
        // the row.
        for (int word = 0; word < 2 + (row * 7) % 4; ++word) {
            double length = 22 + ((row * 31 + word * 17) % 58);
            if (x + length > wx + ww - 20) break;
            fill_rounded(cr, x, y, length, 7, 3.5, tokens[(row + word * 2) % tokens.size()], 0.85);
            x += length + 8;
        }
    }
    // The text caret of whoever is presenting, at the end of the heading.
    cairo_rectangle(cr, x0 + 196, top + 17, 2, 14);
    set(cr, hex(0x6E7BFF));
    cairo_fill(cr);
    cairo_restore(cr);
}

// Draws into a fresh ARGB32 surface and copies it into a toolkit image. A surface that cannot be
// created fails before anything is drawn.
kivo::Result<kivo_ui::Image> render(int width, int height, void (*draw)(cairo_t*)) {
    // The unique_ptr frees the surface on every return path.
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return kivo::fail("demo picture failed");
    cairo_t* cr = cairo_create(surface.get());
    draw(cr);
    // The context is destroyed and the surface flushed before the pixel data is read, so all
    // drawing has reached the buffer.
    cairo_destroy(cr);
    cairo_surface_flush(surface.get());
    // Cairo's ARGB32 is the image store's own premultiplied format.
    kivo_ui::Image image{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height)};
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    // Rows are copied one at a time because the stride may be wider than width × 4. ARGB32 stores
    // each pixel as one native-endian 32-bit word, so the bytes land as the same uint32 values.
    for (int y = 0; y < height; ++y) {
        std::memcpy(image.pixels.data() + static_cast<std::size_t>(y) * width,
                    data + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(width) * 4);
    }
    return image;
}

}  // namespace

kivo::Result<kivo_ui::Image> demo_picture(std::string_view reference) {
    if (reference == demo_call_grid) return render(call_grid_width, call_grid_height, draw_call_grid);
    if (reference == demo_shared_shot) return render(shared_shot_width, shared_shot_height, draw_shared_shot);
    return kivo::fail("unknown demo picture");
}

}  // namespace chat::attachments
