/*
 * A working App that lays every toolkit widget out in three columns, driven by the host's update,
 * layout, draw and event calls. The constructor builds the text fields, the menu items, and an
 * image store whose loader serves four fixed references: two generated pictures, one that never
 * finishes, and one decoded from fixed bytes. Each draw_* helper paints one section and registers
 * hit regions on the frame. The last helper hit-tests the pointer against those regions into
 * m_hot, which the button row reads on the next draw. handle_event uses the input boxes recorded
 * during the last draw to route clicks to the fields.
 */
#include "platform/ui/gallery.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/ui/rich_text.h"
#include "platform/ui/surface.h"
#include "platform/ui/widgets.h"

namespace kivo_ui {

namespace {

// These strings are only keys: the loader in the constructor compares against them, and update,
// layout and draw_images request them by the same pointers.
const char* const landscape_image = "gallery://landscape";
const char* const portrait_image = "gallery://portrait";
const char* const pending_image = "gallery://pending";
const char* const broken_image = "gallery://broken";

// A small generated picture, round-tripped through PNG so the gallery's
// "ready" tiles also exercise the decoder.
kivo::Result<Image> generated_picture(int w, int h, bool tall) {
    // Paints a gradient sky, a sun and three wavy hills on a w by h canvas, then encodes to PNG
    // and decodes that PNG again. An encoding error becomes a failed Result carrying its message.
    Canvas c(w, h);
    cairo_t* cr = c.cairo();
    cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgb(sky, 0, 0.16, 0.32, 0.62);
    cairo_pattern_add_color_stop_rgb(sky, 1, 0.93, 0.62, 0.42);
    cairo_set_source(cr, sky);
    cairo_paint(cr);
    cairo_pattern_destroy(sky);
    // Tall pictures get a higher sun. For 240 by 360 the centre is (172.8, 108) with radius 43.2.
    c.fill_circle({w * 0.72, h * (tall ? 0.3 : 0.38)}, h * 0.12, Color::hex(0xffe9a8));
    for (int layer = 0; layer < 3; ++layer) {
        cairo_move_to(cr, 0, h);
        for (int x = 0; x <= w; x += 8)
            cairo_line_to(cr, x, h * (0.62 + 0.1 * layer) + std::sin(x * 0.02 + layer * 1.7) * h * 0.06);
        cairo_line_to(cr, w, h);
        cairo_close_path(cr);
        // Later layers lie lower and are drawn on top with shades 0.18, 0.28 and 0.38, so the
        // nearest hill is the lightest. Green is always the strongest channel.
        double shade = 0.18 + 0.1 * layer;
        cairo_set_source_rgb(cr, shade * 0.6, shade, shade * 0.7);
        cairo_fill(cr);
    }
    auto png = c.encode_png();
    if (!png) return kivo::fail(png.error().message);
    return decode_image(*png);
}

// Section headings share one size, weight and muted colour, so every column's titles line up in
// style.
void section_title(Canvas& canvas, Frame& frame, double x, double y, std::string_view title) {
    const Theme& t = *frame.theme;
    frame.text->draw_text_weighted(canvas, title, {x, y}, 11, 2, t.colors.text_muted);
}

}  // namespace

// The closing flag sits in a shared_ptr so the loader lambda holds its own reference, independent
// of the GalleryApp's members.
GalleryApp::GalleryApp() : m_closing(std::make_shared<std::atomic<bool>>(false)) {
    std::shared_ptr<std::atomic<bool>> closing = m_closing;
    m_images = std::make_unique<ImageStore>([closing](const std::string& ref) -> kivo::Result<Image> {
        if (ref == landscape_image) return generated_picture(480, 300, false);
        if (ref == portrait_image) return generated_picture(240, 360, true);
        if (ref == pending_image) {
            // Stays pending for the life of the gallery.
            while (!closing->load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return kivo::fail("closed");
        }
        // Every other reference, here only broken_image, gets a decode of this fixed byte array.
        // Whatever decode_image reports is what the "failed" tile shows.
        const uint8_t broken[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0,
                                  0,    0,   13,  'I', 'H',  'D',  'R',  1};
        return decode_image(broken);
    });

    // Each call appends one configured field and returns a pointer to it. The pointer is only used
    // before the next append.
    auto field = [&](std::string text, std::string placeholder, double size = 15) {
        TextInput input = TextInput::local(size);
        input.set_placeholder(std::move(placeholder));
        // The text is set before the caret moves, so every field starts with its caret after the
        // last character.
        input.set_text(text);
        input.move_cursor_to_end();
        m_inputs.push_back(std::move(input));
        return &m_inputs.back();
    };
    // Exactly six fields follow, so reserving six keeps push_back from moving the inputs while a
    // returned pointer is in use.
    m_inputs.reserve(6);
    field("", "Message #general");
    // Both this field and the composition field below end up focused. text_input_rect reports the
    // first, this one.
    field("Shipping the composer on the shared TextInput", "")->set_focused(true);
    // Selects offsets 7 to 11 of this all-ASCII sentence, around the word "part".
    field("Select part of this sentence", "")->select(7, 11);
    field(
        "Enter sends, Shift+Enter for a new line. Long lines wrap — 👍🎉 and 👨‍👩‍👧 are "
        "one "
        "caret "
        "step "
        "each.",
        "");
    TextInput* ime = field("Vietnamese with Telex: ", "");
    ime->set_focused(true);
    MemoryClipboard unused;
    // handle_event needs a clipboard argument, so a throwaway one is passed. The field starts
    // mid-composition.
    ime->handle_event(Event::composing("tiếng Việt", 10), unused);
    TextInput* rename = field("design-reviews", "", 13);
    // The rename field must stay last: draw_inputs treats only the last input as single-line.
    rename->set_multiline(false);
    // One box per field, filled by draw_inputs. Until the first draw they are default rectangles,
    // so clicks find no field.
    m_input_boxes.resize(m_inputs.size());

    m_menu.push("Rename", "rename");
    m_menu.push("Move up", "move-up");
    m_menu.push("Move down", "move-down");
    m_menu.push("Archive", "archive");
    // The destructive item is pushed with its own call, after the ordinary ones.
    m_menu.push_destructive("Delete channel", "delete");
}

GalleryApp::~GalleryApp() {
    // The flag is set before the store is released, so a loader still polling the pending image
    // sees it and returns.
    m_closing->store(true);
    m_images.reset();
}

void GalleryApp::update(UpdateContext& ctx) {
    m_now = ctx.now;
    // Asks the store for all four images on every update and discards the answers. layout and
    // draw_images read them again.
    for (const char* ref : {landscape_image, portrait_image, pending_image, broken_image}) m_images->get(ref);
}

// Waits up to 3 seconds, polling every 2 ms, for the three images that can finish to leave
// Pending. The first frame then shows their final state. It returns success even if the deadline
// passes.
kivo::Status GalleryApp::layout(LayoutContext&) {
    // The finished states should be on the first frame (the pending tile
    // stays pending by design).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
        bool settled = true;
        for (const char* ref : {landscape_image, portrait_image, broken_image})
            settled = settled && m_images->get(ref).status != ImageStatus::Pending;
        if (settled) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return {};
}

bool GalleryApp::wants_frame() const {
    // Only tooltip timing asks for extra frames; everything else redraws on events.
    return m_tooltips.wants_frame(m_now);
}

std::optional<Rect> GalleryApp::text_input_rect() const {
    // Reports the first focused field's caret. At startup two fields are focused, and the composer
    // field at index 1 wins.
    for (const TextInput& input : m_inputs)
        if (input.focused()) return input.caret_rect();
    return std::nullopt;
}

void GalleryApp::draw(Canvas& canvas, Frame& frame) {
    const Theme& t = *frame.theme;
    const double s = t.interface_scale;
    TextRenderer& text = *frame.text;
    // Taking the maximum keeps m_now from running backwards when a frame's clock is behind the
    // last update's.
    m_now = std::max(m_now, frame.now);
    m_pointer = frame.pointer;

    // Header.
    Rect header{0, 0, frame.window.width, 56 * s};
    canvas.fill_rect(header, t.colors.sidebar);
    chrome::shell::panel_border(canvas, t, header, chrome::shell::Edge::Bottom);
    text.draw_text_weighted(canvas, "Kivo UI gallery", {24 * s, 16 * s}, 17, 3, t.colors.text);
    // The header reports the theme's scheme, scale, and the contrast of text and muted text
    // against the window colour.
    std::string scheme = fmt::format("{} theme · scale {:g} · text {:.1f}:1 · muted {:.1f}:1",
                                     t.scheme == Scheme::Dark ? "Dark" : "Light", double(s),
                                     color::contrast_ratio(t.colors.text, t.colors.window),
                                     color::contrast_ratio(t.colors.text_muted, t.colors.window));
    TextSize sm = text.measure(scheme, 12);
    // Right-aligned: the measured width plus a 24-unit margin is taken from the window width.
    text.draw_text(canvas, scheme, {frame.window.width - sm.width - 24 * s, 20 * s}, 12, t.colors.text_muted);

    // Three columns share the width left after four 24-unit gutters. For a 1280-pixel window at
    // scale 1, col_w is 394.67, with columns at x 24, 442.67 and 861.33.
    double col_w = (frame.window.width - 4 * 24 * s) / 3;
    double x1 = 24 * s, x2 = x1 + col_w + 24 * s, x3 = x2 + col_w + 24 * s;
    double top = 80 * s;
    draw_inputs(canvas, frame, x1, top, col_w);
    // Section offsets are fixed multiples of the scale, not the heights of the sections drawn
    // above them.
    draw_text_samples(canvas, frame, x1, top + 470 * s, col_w);
    draw_buttons(canvas, frame, x2, top);
    draw_people(canvas, frame, x2, top + 200 * s);
    draw_surfaces(canvas, frame, x2, top + 426 * s, col_w);
    draw_images(canvas, frame, x3, top, col_w);
    draw_menu_and_tooltip(canvas, frame, x3, top + 300 * s, col_w);
}

void GalleryApp::draw_inputs(Canvas& canvas, Frame& frame, double x, double y, double w) {
    const Theme& t = *frame.theme;
    const double s = t.interface_scale;
    section_title(canvas, frame, x, y, "TEXT INPUTS");
    y += 24 * s;
    const char* captions[] = {"placeholder",    "caret",           "selection",
                              "wrapped, emoji", "IME composition", "rename field"};
    for (size_t i = 0; i < m_inputs.size(); ++i) {
        TextInput& input = m_inputs[i];
        // The last input is the single-line rename field and gets a short, narrower box with
        // smaller corners. captions must have one entry per input.
        bool single = i + 1 == m_inputs.size();
        double inner_w = w - 28 * s;
        double content = input.content_height(*frame.text, inner_w);
        // Multiline boxes grow with their wrapped text but never go below 44 units. At scale 1, 20
        // pixels of content gives 44, and 60 gives 82.
        double box_h = single ? 30 * s : std::max(44 * s, content + 22 * s);
        Rect box{x, y, single ? w * 0.6 : w, box_h};
        // Recorded for handle_event, which tests primary presses against these boxes.
        m_input_boxes[i] = box;
        canvas.fill_rounded(box, (single ? 5 : 12) * s, t.colors.input_fill);
        // A focused field gets an accent ring instead of the ordinary outline.
        if (input.focused())
            canvas.stroke_rounded(box, (single ? 5 : 12) * s, 1.6 * s, t.colors.focus);
        else
            surface::edge_outline(canvas, t, box, (single ? 5 : 12) * s);
        // The text area is inset 14 units on each side and centred vertically in the box.
        Rect field{box.x + 14 * s, box.y + (box.height - content) / 2, box.width - 28 * s, content};
        input.layout(*frame.text, field);
        input.draw(canvas, t);
        frame.add_region(canvas, box, "gallery.input:" + std::to_string(i));
        y += box_h + 8 * s;
        frame.text->draw_text(canvas, captions[i], {x + 2 * s, y}, 10.5, t.colors.text_muted);
        y += 20 * s;
    }
}

void GalleryApp::draw_text_samples(Canvas& canvas, Frame& frame, double x, double y, double w) {
    const Theme& t = *frame.theme;
    const double s = t.interface_scale;
    TextRenderer& text = *frame.text;
    section_title(canvas, frame, x, y, "RICH TEXT AND EMOJI");
    y += 22 * s;
    // Offsets come from find on the same string, so they are byte offsets. They stay correct after
    // the multibyte dash.
    const std::string message =
        "@Ana Lima can you look at the build? make gallery draws every widget — notes at kivo.example/ui cc "
        "@Bob";
    auto at = [&](std::string_view needle) { return message.find(needle); };
    // Each span's length is its needle's byte length, for example 5 for "build".
    std::vector<RichSpan> spans = {
        {at("@Ana Lima"), 9, RichStyle::Mention},  {at("build"), 5, RichStyle::Bold},
        {at("make gallery"), 12, RichStyle::Code}, {at("kivo.example/ui"), 15, RichStyle::Link},
        {at("@Bob"), 4, RichStyle::Mention},
    };
    RichColors colors{t.colors.accent_text, t.colors.accent.alpha_scaled(0.22f), t.colors.accent_text,
                      t.colors.lift(0.72), t.colors.text_muted};
    RichTextLayout rich = RichTextLayout::shape(text, message, spans, 14, w, colors);
    text.draw_rich(canvas, rich, {x, y}, t.colors.text);
    // The next sample starts 10 units below the shaped paragraph's height.
    y += rich.height() + 10 * s;
    // clang-format off
    const char* emoji_line = "👍 🎉 🔊 🎤 🔇 🎧 🔕 👥 📹 🔒 🎬 📄 ✉️ 🗑️ 🖼️ ▶️ 👨‍👩‍👧 🇫🇷 1️⃣ ❤️";
    // clang-format on
    text.draw_text(canvas, emoji_line, {x, y}, 18, t.colors.text, w);
    // The line is measured with the same size and wrap width it was drawn with, so the next line
    // clears all of its wrapped rows.
    y += text.measure(emoji_line, 18, w).height + 6 * s;
    text.draw_text(canvas, "✉ ☺ ➤ ▾ ▸ ☰ ⤢ ✕ ＋ · text-style symbols follow the text colour", {x, y}, 13,
                   t.colors.text_muted);
    y += 22 * s;
    std::string sizes = fmt::format("{} · {} · {} · {}", format::bytes(512), format::bytes(1536),
                                    format::bytes(33554432), format::bytes(1073741824));
    text.draw_text(canvas, sizes, {x, y}, 12, t.colors.text_muted);
}

// Draws a 3-row by 5-column grid: one button style per row and one forced state per column,
// following the captions. Each cell is 84 units apart at scale 1.
void GalleryApp::draw_buttons(Canvas& canvas, Frame& frame, double x, double y) {
    const Theme& t = *frame.theme;
    const double s = t.interface_scale;
    section_title(canvas, frame, x, y, "BUTTONS");
    y += 24 * s;
    const char* states[] = {"normal", "hovered", "pressed", "disabled", "focused"};
    const double bw = 76 * s, bh = 32 * s, gap = 8 * s;
    for (int c = 0; c < 5; ++c)
        frame.text->draw_text(canvas, states[c], {x + c * (bw + gap), y}, 10.5, t.colors.text_muted);
    y += 20 * s;
    struct Row {
        ButtonStyle style;
        const char* label;
    };
    const Row rows[] = {
        {ButtonStyle::Normal, "Cancel"}, {ButtonStyle::Accent, "Send"}, {ButtonStyle::Destructive, "Delete"}};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 5; ++c) {
            Rect b{x + c * (bw + gap), y, bw, bh};
            std::string id = fmt::format("gallery.button:{}:{}", r, c);
            // m_hot was set at the end of the previous draw, so live hover shows one frame after
            // the pointer moves.
            bool live_hover = m_hot == id;
            // Columns 1 to 4 force the hovered, pressed, disabled and focused states. Live hover,
            // and a held press over the hovered button, are OR-ed into the first two for any
            // column.
            ButtonState state{c == 1 || live_hover, c == 2 || (live_hover && m_pressed), c == 3, c == 4};
            Button::paint(canvas, t, *frame.text, b, rows[r].label, rows[r].style, state);
            // Ids encode row and column, and the tooltip code recognises them by their prefix.
            frame.add_region(canvas, b, id);
        }
        y += bh + gap + 4 * s;
    }
}

void GalleryApp::draw_people(Canvas& canvas, Frame& frame, double x, double y) {
    const Theme& t = *frame.theme;
    const double s = t.interface_scale;
    section_title(canvas, frame, x, y, "AVATARS AND PRESENCE");
    y += 26 * s;
    struct Person {
        const char* id;
        const char* name;
        Presence presence;
        const char* status;
    };
    const Person people[] = {{"u_ana", "Ana Lima", Presence::Online, "Online"},
                             {"u_bob", "Bob Stone", Presence::Idle, "Idle"},
                             {"u_chen", "Chen Wei", Presence::DoNotDisturb, "Do not disturb"},
                             {"u_dara", "Dara Okafor", Presence::Offline, "Offline"}};
    PresenceCtx presence(t);
    for (int i = 0; i < 4; ++i) {
        const Person& p = people[i];
        // Avatars stack 44 units apart with radius 18. Each name sits just above the centre and
        // its status just below.
        Point c{x + 20 * s, y + 20 * s + i * 44 * s};
        // The avatar colour comes from the person's id, not the name.
        Avatar::draw_at(canvas, *frame.text, c, 18 * s, presence.color_for(p.id), initials_of(p.name));
        Avatar::draw_presence(canvas, t, c, 18 * s, p.presence, t.colors.window);
        frame.text->draw_text_weighted(canvas, p.name, {c.x + 30 * s, c.y - 17 * s}, 14, 2, t.colors.text);
        frame.text->draw_text(canvas, p.status, {c.x + 30 * s, c.y + 1 * s}, 11.5, t.colors.text_muted);
    }
    // The eight palette colours as workspace tiles.
    double tx = x + 200 * s;
    for (int i = 0; i < 8; ++i) {
        // Eight tiles in a 4 by 2 grid on a 44-unit pitch, lettered A to H.
        Rect tile{tx + (i % 4) * 44 * s, y + (i / 4) * 44 * s, 36 * s, 36 * s};
        canvas.fill_rounded(tile, 11 * s, t.colors.palette_color(size_t(i)));
        frame.text->draw_text_centered(canvas, std::string(1, char('A' + i)), tile.center(), 14, 3,
                                       Color::hex(0xffffff));
    }
}

void GalleryApp::draw_surfaces(Canvas& canvas, Frame& frame, double x, double y, double w) {
    const Theme& t = *frame.theme;
    const double s = t.interface_scale;
    section_title(canvas, frame, x, y, "SURFACES");
    y += 24 * s;
    const double lifts[] = {0.35, 0.55, 0.72};
    // Three cards with two 10-unit gaps fill the column width.
    double cw = (w - 2 * 10 * s) / 3;
    for (int i = 0; i < 3; ++i) {
        Rect r{x + i * (cw + 10 * s), y, cw, 52 * s};
        surface::card(canvas, t, r, 10 * s, lifts[i]);
        frame.text->draw_text(canvas, fmt::format("card lift {:g}", lifts[i]), {r.x + 10 * s, r.y + 8 * s},
                              11.5, t.colors.text);
        // The edge is drawn after the label.
        surface::edge_on(canvas, t, r, 10 * s, t.colors.lift(lifts[i]));
    }
    y += 64 * s;
    Rect floating{x, y, cw * 1.4, 56 * s};
    surface::shadow(canvas, t, floating, 10 * s, 12 * s);
    surface::card(canvas, t, floating, 10 * s, 0.55);
    frame.text->draw_text(canvas, "shadow", {floating.x + 10 * s, floating.y + 8 * s}, 11.5, t.colors.text);
    // The two wider boxes take 2.8 card widths plus 16 units. The column is 3 card widths plus 20,
    // so they fit with room to spare.
    Rect outlined{x + cw * 1.4 + 16 * s, y, cw * 1.4, 56 * s};
    surface::edge_outline(canvas, t, outlined, 10 * s, 1.4 * s);
    frame.text->draw_text(canvas, "edge outline", {outlined.x + 10 * s, outlined.y + 8 * s}, 11.5,
                          t.colors.text);
    y += 72 * s;
    surface::separator(canvas, t, x, x + w, y);
    Rect panel{x, y + 10 * s, w, 40 * s};
    canvas.fill_rect(panel, t.colors.sidebar);
    chrome::shell::panel_border(canvas, t, panel, chrome::shell::Edge::Top);
    frame.text->draw_text(canvas, "sidebar surface with its panel border",
                          {panel.x + 10 * s, panel.y + 12 * s}, 11.5, t.colors.text_muted);
}

void GalleryApp::draw_images(Canvas& canvas, Frame& frame, double x, double y, double w) {
    const Theme& t = *frame.theme;
    const double s = t.interface_scale;
    TextRenderer& text = *frame.text;
    section_title(canvas, frame, x, y, "IMAGES");
    y += 24 * s;
    // A 2 by 2 grid of tiles 100 units high. Each row is 136 units apart, leaving room for the
    // caption under each tile.
    double tile_w = (w - 10 * s) / 2, tile_h = 100 * s;
    struct Tile {
        const char* ref;
        const char* caption;
    };
    const Tile tiles[] = {{landscape_image, "ready · landscape, cover"},
                          {portrait_image, "ready · portrait, cover"},
                          {pending_image, "pending"},
                          {broken_image, "failed"}};
    for (int i = 0; i < 4; ++i) {
        Rect box{x + (i % 2) * (tile_w + 10 * s), y + (i / 2) * (tile_h + 36 * s), tile_w, tile_h};
        ImageEntry entry = m_images->get(tiles[i].ref);
        Point c = box.center();
        switch (entry.status) {
            // Only this case dereferences the entry's image.
            case ImageStatus::Ready:
                image_store::paint_image_cover(canvas, *entry.image, box, 12 * s);
                break;
            case ImageStatus::Pending: {
                canvas.fill_rounded(box, 12 * s, t.colors.sidebar);
                canvas.fill_circle({c.x, c.y - 12 * s}, 16 * s, t.colors.lift(0.72));
                text.draw_text_centered(canvas, "🖼️", {c.x, c.y - 12 * s}, 16, 0, t.colors.text);
                text.draw_text_centered(canvas, "Loading image…", {c.x, c.y + 20 * s}, 11, 0,
                                        t.colors.text_muted);
                break;
            }
            case ImageStatus::Failed: {
                canvas.fill_rounded(box, 12 * s, t.colors.locked_fill);
                text.draw_text_centered(canvas, "⚠️", {c.x, c.y - 12 * s}, 16, 0, t.colors.text);
                // The store's error text wraps inside the tile, 10 units in from each side.
                text.draw_text(canvas, entry.error, {box.x + 10 * s, c.y + 8 * s}, 10.5, t.colors.danger,
                               box.width - 20 * s);
                break;
            }
        }
        // A window-coloured edge is drawn over every tile whatever its state.
        surface::edge_on(canvas, t, box, 12 * s, t.colors.window);
        text.draw_text(canvas, tiles[i].caption, {box.x, box.bottom() + 6 * s}, 10.5, t.colors.text_muted);
    }
}

void GalleryApp::draw_menu_and_tooltip(Canvas& canvas, Frame& frame, double x, double y, double w) {
    const Theme& t = *frame.theme;
    const double s = t.interface_scale;
    TextRenderer& text = *frame.text;
    section_title(canvas, frame, x, y, "CONTEXT MENU AND TOOLTIP");
    y += 24 * s;
    Rect row{x, y, w * 0.55, 32 * s};
    canvas.fill_rounded(row, 8 * s, t.colors.lift(0.45));
    canvas.fill_rounded({row.x, row.y + 6 * s, 4 * s, 20 * s}, 2 * s, t.colors.accent);
    text.draw_text_centered_v(canvas, "#  design-reviews", row.x + 12 * s, row.center().y, 14, 0,
                              t.colors.text);
    // On the first draw only, the demonstration menu opens near the row's bottom-right, clamped to
    // the window. Two Down keys then move it through keyboard navigation. It opens here rather
    // than in the constructor because the row's position is only known while drawing.
    if (m_menu_staged) {
        m_menu.open_at_clamped({row.right() - 30 * s, row.bottom() - 6 * s}, frame.window);
        m_menu.handle_event(Event::key_down(Key::Down));
        m_menu.handle_event(Event::key_down(Key::Down));
        m_menu_staged = false;
    }
    // The icon button with its tooltip shown.
    Rect icon{x, y + 60 * s, 32 * s, 32 * s};
    surface::card(canvas, t, icon, 8 * s, 0.72);
    text.draw_text_centered(canvas, "☺", icon.center(), 16, 0, t.colors.text);
    frame.add_region(canvas, icon, "gallery.add-reaction");
    // This tooltip is always shown, independent of the pointer, so its look can be reviewed.
    tooltip::draw_hover_tooltip(canvas, t, text, "Add reaction", icon, frame.window);

    // The menu lies above everything else, then any live tooltip.
    m_menu.draw(canvas, text, t);
    if (m_pointer) {
        // Hit-tests this frame's regions, including the button grid. The result is stored in m_hot
        // for the next draw_buttons.
        const HitRegion* hot = hit_test(frame.regions, *m_pointer);
        m_hot = hot ? hot->target : "";
        // The rfind at position 0 is a prefix test. Only buttons get a live tooltip, and every
        // other target clears the hover.
        if (hot && hot->target.rfind("gallery.button:", 0) == 0)
            m_tooltips.hover(hot->target, hot->rect, "A button", m_now);
        else
            m_tooltips.hover(std::nullopt, {}, "", m_now);
        if (auto shown = m_tooltips.visible(m_now))
            tooltip::draw_hover_tooltip(canvas, t, text, shown->text, shown->anchor, frame.window);
    }
}

EventResult GalleryApp::handle_event(const Event& event, EventContext& ctx) {
    if (event.kind == EventKind::PointerMove || event.kind == EventKind::PointerDown)
        m_pointer = event.position;
    // Any button's press counts, but the flag only affects how the hovered button is drawn.
    if (event.kind == EventKind::PointerDown) m_pressed = true;
    if (event.kind == EventKind::PointerUp) m_pressed = false;
    // An open menu sees each event first and keeps any event it does not ignore.
    if (m_menu.is_open()) {
        MenuResponse r = m_menu.handle_event(event);
        if (r.kind != MenuResponse::Kind::Ignored) return EventResult::Handled;
    }
    if (event.kind == EventKind::PointerDown && event.button == MouseButton::Secondary) {
        // A secondary press anywhere opens the menu at the pointer, clamped to the window.
        m_menu.open_at_clamped(event.position, ctx.window);
        return EventResult::Handled;
    }
    if (event.kind == EventKind::PointerDown && event.button == MouseButton::Primary) {
        // A primary press focuses the field under it and only that field.
        std::optional<size_t> hit;
        for (size_t i = 0; i < m_inputs.size(); ++i)
            if (m_input_boxes[i].contains(event.position)) hit = i;
        for (size_t i = 0; i < m_inputs.size(); ++i) m_inputs[i].set_focused(hit == i);
        if (hit) {
            Event inside = event;
            Rect b = m_inputs[*hit].bounds();
            // A press on a box's padding is moved onto the nearest point inside the field's
            // bounds. The minus 1 keeps it off the exclusive right and bottom edges, so the field
            // places a caret instead of ignoring the press.
            inside.position.x = std::clamp(event.position.x, b.left(), b.right() - 1);
            inside.position.y = std::clamp(event.position.y, b.top(), b.bottom() - 1);
            m_inputs[*hit].handle_event(inside, *ctx.clipboard);
            return EventResult::Handled;
        }
        return EventResult::Ignored;
    }
    for (TextInput& input : m_inputs) {
        // Unfocused fields still get pointer moves and releases. Everything else goes only to
        // focused fields, and the first field that uses it stops the loop.
        if (!input.focused() && event.kind != EventKind::PointerMove && event.kind != EventKind::PointerUp)
            continue;
        if (input.handle_event(event, *ctx.clipboard) != TextInputResult::Ignored)
            return EventResult::Handled;
    }
    // Escape quits only when no field consumed it.
    if (event.kind == EventKind::KeyDown && event.key == Key::Escape) ctx.request_quit();
    return EventResult::Ignored;
}

AccessNode GalleryApp::accessibility_tree() const {
    AccessNode root;
    root.id = "gallery";
    root.role = AccessRole::Window;
    root.label = "Kivo UI gallery";
    for (size_t i = 0; i < m_inputs.size(); ++i)
        root.children.push_back(m_inputs[i].access_node("gallery.input:" + std::to_string(i), "Text input"));
    for (AccessNode& node : m_menu.access_nodes()) root.children.push_back(std::move(node));
    return root;
}

}  // namespace kivo_ui
