// The expanded call: what fills the content area while the call is the
// main thing on screen.
#include <algorithm>
#include <string>

#include "apps/chat/src/render_call/call_view.h"
#include "apps/chat/src/render_call/tile_paint.h"
#include "platform/ui/image_store.h"
#include "platform/ui/surface.h"
#include "platform/ui/widgets.h"

namespace chat::render_call {

using kivo_ui::Canvas;
using kivo_ui::Frame;
using kivo_ui::Rect;

// Paints one participant tile in layers: the rounded fill, then either video or a placeholder,
// then the talking ring, the name chip and the optional share badge, and the hairline border last
// so it sits above everything. The tile is treated as local when its user equals scene.local_user.
void draw_tile(Canvas& canvas, Frame& frame, const CallScene& scene, const CallTile& tile, const Rect& rect) {
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    double s = theme.interface_scale;
    double radius = 14 * s;
    bool local = tile.user == scene.local_user;
    canvas.fill_rounded(rect, radius, c.lift(0.55));
    // The local tile uses the self view. Other tiles look up their camera picture by user id, and
    // find_picture returns null when there is none or it has no size.
    const kivo_ui::Image* picture =
        local ? scene.pictures.self_view : find_picture(scene.pictures.camera, tile.user);
    // Video is shown only when a picture exists and the tile is not audio-only. A non-local tile
    // with no person and no video gets only the fill, ring, chip and border.
    if (picture && !tile.audio_only) {
        kivo_ui::image_store::paint_image_cover(canvas, *picture, rect, radius);
    } else if (local) {
        // The self view without video: the local avatar and "Camera off".
        double r = std::clamp(rect.width * 0.2, 22 * s, 52 * s) / 2;
        // Vertically centred in the height left above a 36s strip for the name chip, then raised
        // 4s. A height of 200 at s=1 gives top + 82 − 4 = top + 78.
        Point centre{rect.center().x, rect.top() + (rect.height - 36 * s) / 2 - 4 * s};
        paint_avatar(canvas, frame, tile, centre, r);
        // The caption sits r + 14s below the centre, just under the circle.
        frame.text->draw_text_centered(canvas, "Camera off", {centre.x, centre.y + r + 14 * s}, 12, 0,
                                       c.text_muted);
    } else if (tile.person) {
        // 22% of the height, clamped to 16s–46s, and not halved. A height of 200 at s=1 gives r =
        // 44.
        double r = std::clamp(rect.height * 0.22, 16 * s, 46 * s);
        // Centred in the space above the name chip.
        Point centre{rect.center().x, rect.top() + (rect.height - 36 * s) / 2 - 4 * s};
        paint_avatar(canvas, frame, tile, centre, r);
        // "Camera off" when the tile is audio-only, and "No video" when video is expected but no
        // usable picture is there.
        frame.text->draw_text_centered(canvas, tile.audio_only ? "Camera off" : "No video",
                                       {centre.x, centre.y + r + 14 * s}, 11.5, 0, c.text_muted);
    }
    // The 2.5s stroke is centred 1.25s inside the edge, so its outer side meets the tile edge.
    if (tile.talking) canvas.stroke_rounded(rect.inset(1.25 * s), radius, 2.5 * s, c.success);
    // The local tile is always labelled "You (host)", whatever tile.name holds.
    paint_name_chip(canvas, frame, rect, tile.muted, local ? std::string("You (host)") : tile.name);
    // 34s from the right edge, so the 24s-wide badge ends 10s inside the tile.
    if (tile.sharing) paint_screen_badge(canvas, frame, {rect.right() - 34 * s, rect.top() + 10 * s});
    // The border colour is derived from the tile's own fill, c.lift(0.55).
    canvas.stroke_rounded(rect, radius, 1 * s, c.hairline_on(c.lift(0.55)));
}

// Paints the featured area for the presenter, and nothing at all when scene.presenter is empty.
void draw_screen_stage(Canvas& canvas, Frame& frame, const CallScene& scene, const Rect& rect) {
    if (!scene.presenter) return;
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    double s = theme.interface_scale;
    // scene.presenter indexes scene.tiles, and index 0 is taken to be the local user.
    const CallTile& presenter = scene.tiles[*scene.presenter];
    bool local = *scene.presenter == 0;
    std::string label = "Live · " + (local ? std::string("Your screen") : presenter.name + "'s screen");
    canvas.fill_rounded(rect, 16 * s, c.lift(0.35));
    // A local presenter never looks up a screen picture, so sharing your own screen always shows
    // the placeholder panel. A remote presenter shows it until find_picture returns a screen
    // image.
    if (const kivo_ui::Image* screen =
            local ? nullptr : find_picture(scene.pictures.screen, presenter.user)) {
        kivo_ui::image_store::paint_image_cover(canvas, *screen, rect, 16 * s);
    } else {
        // The inset is 14% of the width, capped at 90s. A width of 1000 at s=1 gives 140, capped
        // to 90.
        Rect panel = rect.inset(std::min(rect.width * 0.14, 90 * s));
        canvas.fill_rounded(panel, 14 * s, c.lift(0.6));
        // The icon is 20% of the height, clamped to 44s–120s, and 0.62 as tall as it is wide. The
        // stack is the icon, an 18s gap and 40s of text, centred in the panel. A height of 500
        // gives iw 100, ih 62 and a total of 120.
        double iw = std::clamp(rect.height * 0.2, 44 * s, 120 * s);
        double ih = iw * 0.62;
        double total = ih + 18 * s + 40 * s;
        double top = panel.center().y - total / 2;
        paint_screen_icon(canvas, frame, {panel.center().x - iw / 2, top, iw, ih});
        std::string line1 =
            local ? std::string("You're sharing your screen") : presenter.name + " is sharing a screen";
        std::string line2 =
            local ? "Everyone in the call sees your screen" : "Connecting to the shared screen…";
        // The first line is centred 9s below the gap under the icon. The second line is centred
        // 16s below the 40s mark.
        frame.text->draw_text_centered(canvas, line1, {panel.center().x, top + ih + 18 * s + 9 * s}, 15, 2,
                                       c.text);
        frame.text->draw_text_centered(canvas, line2, {panel.center().x, top + ih + 40 * s + 16 * s}, 12, 0,
                                       c.text_muted);
    }
    // The pill and the accent border come after the content, so they stay visible over a screen
    // image.
    paint_live_pill(canvas, frame, {rect.left() + 12 * s, rect.top() + 12 * s}, label);
    canvas.stroke_rounded(rect, 16 * s, 2 * s, c.accent);
}

// Draws the bar's fill and edges, then every button. paint_call_button adds hit regions for the
// enabled ones.
void draw_control_bar(Canvas& canvas, Frame& frame, const CallScene& scene, const StageLayout& stage) {
    const kivo_ui::Theme& theme = *frame.theme;
    double s = theme.interface_scale;
    canvas.fill_rounded(stage.bar, 16 * s, theme.colors.sidebar);
    kivo_ui::surface::edge_on(canvas, theme, stage.bar, 16 * s, theme.colors.sidebar);
    kivo_ui::surface::edge_outline(canvas, theme, stage.bar, 16 * s);
    for (const CallButton& b : stage.buttons) paint_call_button(canvas, frame, scene, b, 13);
}

// Paints in this order: the window fill, the stage-wide hit region, the title and count, the
// featured screen, the tiles, then the control bar with its button regions.
void draw_stage(Canvas& canvas, Frame& frame, const CallScene& scene, const StageLayout& stage) {
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    canvas.fill_rect(stage.content, c.window);
    // The stage takes the clicks its controls do not, so nothing beneath it
    // reacts.
    frame.add_region(canvas, stage.content, std::string(stage_surface));
    frame.text->draw_text_centered(canvas, scene.title, stage.title_centre, 20, 2, c.text);
    frame.text->draw_text_centered(canvas, stage.count_line, stage.count_centre, 12, 0, c.text_muted);
    if (stage.featured) draw_screen_stage(canvas, frame, scene, stage.featured_rect);
    // Goes only as far as the shorter of the layout rects and the scene tiles, so any surplus on
    // either side is not painted.
    for (std::size_t i = 0; i < stage.tiles.size() && i < scene.tiles.size(); ++i)
        draw_tile(canvas, frame, scene, scene.tiles[i], stage.tiles[i]);
    draw_control_bar(canvas, frame, scene, stage);
}

}  // namespace chat::render_call
