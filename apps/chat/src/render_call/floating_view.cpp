// The collapsed call: a small card with the self view, a roster and four
// controls, drawn in the window while attached and into its own desktop
// surface while detached.
#include <cairo.h>

#include <algorithm>
#include <string>

#include "apps/chat/src/render_call/call_view.h"
#include "apps/chat/src/render_call/tile_paint.h"
#include "platform/ui/image_store.h"
#include "platform/ui/surface.h"

namespace chat::render_call {

using kivo_ui::Canvas;
using kivo_ui::Frame;
using kivo_ui::Rect;

namespace {

// Paints the card's video area: the self view when there is a picture and audio-only is off,
// otherwise the first tile's avatar (the local user, by the scene's tile order) with "Camera off";
// then a frame for the mute state and the status pill on top.
void paint_self_view(Canvas& canvas, Frame& frame, const CallScene& scene, const CardLayout& card) {
    const kivo_ui::Colors& c = frame.theme->colors;
    double s = frame.theme->interface_scale;
    const Rect& v = card.video;
    double radius = 10 * s;
    // The background is filled first, so the avatar branch, and even an empty tile list, still
    // show a rounded panel.
    canvas.fill_rounded(v, radius, c.lift(0.55));
    if (scene.pictures.self_view && !scene.audio_only) {
        kivo_ui::image_store::paint_image_cover(canvas, *scene.pictures.self_view, v, radius);
    } else if (!scene.tiles.empty()) {
        // The diameter is a fifth of the width clamped to 22..52 scaled points, then halved: a
        // 240-wide view at scale 1 gives 48, so r is 24.
        double r = std::clamp(v.width * 0.2, 22 * s, 52 * s) / 2;
        Point centre{v.center().x, v.center().y - 8 * s};
        paint_avatar(canvas, frame, scene.tiles.front(), centre, r);
        frame.text->draw_text_centered(canvas, "Camera off", {centre.x, centre.y + r + 12 * s}, 12, 0,
                                       c.text_muted);
    }
    // The local talking indicator: a highlighted frame while unmuted.
    if (scene.muted)
        canvas.stroke_rounded(v, radius, 1 * s, c.hairline_on(c.sidebar));
    else
        canvas.stroke_rounded(v.inset(1.25 * s), radius, 2.5 * s, c.success);
    // The pill is the text width plus 12 scaled points but no wider than the view less its
    // margins; the clip cuts text that would overrun it.
    if (scene.status_line) {
        kivo_ui::TextSize size = frame.text->measure(*scene.status_line, 10);
        Rect pill{v.left() + 6 * s, v.top() + 6 * s, std::min(size.width + 12 * s, v.width - 12 * s),
                  size.height + 4 * s};
        canvas.fill_rounded(pill, 4 * s, kivo_ui::Color{0, 0, 0, 0.6f});
        canvas.push_clip(pill);
        frame.text->draw_text(canvas, *scene.status_line, {pill.left() + 6 * s, pill.top() + 2 * s}, 10,
                              kivo_ui::Color{1, 1, 1, 1});
        canvas.pop_clip();
    }
}

// Paints the roster line, which is also the participants control, then the avatar grid over the
// cells the layout chose.
void paint_roster(Canvas& canvas, Frame& frame, const CallScene& scene, const CardLayout& card) {
    const kivo_ui::Colors& c = frame.theme->colors;
    double s = frame.theme->interface_scale;
    // Highlighted when the hovered id equals the participants control's id.
    bool hovered = scene.hovered && *scene.hovered == call_hit_id(CallHit::Participants);
    if (hovered) canvas.fill_rounded(card.roster_line, 6 * s, c.lift(0.7));
    frame.text->draw_text_centered_v(canvas, card.roster_text, card.roster_line.left() + 6 * s,
                                     card.roster_line.center().y, 12, 0, c.text_muted);
    // Registered whether or not the grid is open, so the line stays clickable while collapsed.
    frame.add_region(canvas, card.roster_line, std::string(call_hit_id(CallHit::Participants)));
    // No cells means a closed grid; only the line is drawn.
    if (card.roster_cells.empty()) return;
    // roster_t is clamped and eased with smoothstep, 3t² − 2t³: t 0.5 gives 0.5, t 0.25 gives
    // 0.15625.
    double t = std::clamp(scene.roster_t, 0.0, 1.0);
    double fade = t * t * (3 - 2 * t);
    // The grid fades in; painted into a group so it fades as one.
    cairo_t* cr = canvas.cairo();
    // Avatars, rings and badges are painted into one cairo group and composited once with the fade
    // alpha, so overlapping shapes do not show through each other.
    cairo_push_group(cr);
    for (std::size_t i = 0; i < card.roster_cells.size(); ++i) {
        // roster_tiles runs parallel to roster_cells: entry i names the tile drawn at cell i.
        const CallTile& tile = scene.tiles[card.roster_tiles[i]];
        Point centre = card.roster_cells[i];
        // A talking participant gets a success-coloured ring 3 points outside the 15-point avatar.
        if (tile.talking) canvas.stroke_circle(centre, 18 * s, 2 * s, c.success);
        paint_avatar(canvas, frame, tile, centre, 15 * s);
        Point badge{centre.x + 10.8 * s, centre.y + 10.8 * s};
        // Muted takes precedence over audio-only, so each avatar carries at most one badge, at its
        // lower right.
        if (tile.muted) {
            canvas.fill_circle(badge, 6.5 * s, c.danger);
            canvas.line({badge.x - 3 * s, badge.y - 3 * s}, {badge.x + 3 * s, badge.y + 3 * s}, 1.5 * s,
                        c.on_danger);
        } else if (tile.audio_only) {
            canvas.fill_circle(badge, 6.5 * s, c.neutral);
            canvas.stroke_circle(badge, 2.5 * s, 1.5 * s, kivo_ui::Color{1, 1, 1, 1});
        }
    }
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, fade);
}

}  // namespace

// When the presentation is not the identity, every paint and region below is scaled about the
// video's top-left corner and shifted by dx, dy; a point p maps to video.left + dx + scale·(p −
// video.left), and likewise in y.
void draw_floating_call(Canvas& canvas, Frame& frame, const CallScene& scene, const CardLayout& card) {
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    double s = theme.interface_scale;
    const Rect& box = card.card;
    cairo_t* cr = canvas.cairo();
    bool moved = card.presentation != kivo_ui::FloatingPlacement::Presentation{};
    if (moved) {
        cairo_save(cr);
        cairo_translate(cr, card.video.left() + card.presentation.dx,
                        card.video.top() + card.presentation.dy);
        cairo_scale(cr, card.presentation.scale, card.presentation.scale);
        cairo_translate(cr, -card.video.left(), -card.video.top());
    }
    // The card swallows the clicks its controls do not take; its regions lie
    // between two markers that keep them out of the accessibility tree.
    frame.add_region(canvas, box, std::string(floating_begin));
    kivo_ui::surface::shadow(canvas, theme, box, 16 * s, 18 * s);
    canvas.fill_rounded(box, 16 * s, c.sidebar);
    kivo_ui::surface::edge_on(canvas, theme, box, 16 * s, c.sidebar);
    canvas.stroke_rounded(box, 16 * s, 1 * s, c.edge);
    // The drag grip.
    frame.add_region(canvas, card.grip, std::string(floating_grip));
    double gx = box.center().x;
    // The grip bar is a 32 by 4 pill centred on the card, 5 points below its top.
    canvas.fill_rounded({gx - 16 * s, box.top() + 5 * s, 32 * s, 4 * s}, 2 * s,
                        c.text_muted.with_alpha(0.45f));
    // The title is clipped 56 points short of the right edge, leaving room for the count drawn 48
    // from the right, and cut off below 40 points.
    canvas.push_clip(Rect::from_ltrb(box.left(), box.top(), box.right() - 56 * s, box.top() + 40 * s));
    frame.text->draw_text_weighted(canvas, scene.title, {box.left() + 16 * s, box.top() + 10 * s}, 13, 2,
                                   c.text);
    canvas.pop_clip();
    frame.text->draw_text(canvas, "👥 " + card.count_text, {box.right() - 48 * s, box.top() + 12 * s}, 11.5,
                          c.text_muted);
    paint_self_view(canvas, frame, scene, card);
    paint_roster(canvas, frame, scene, card);
    // The buttons add their regions after the roster line, which gives the order the card test
    // expects.
    for (const CallButton& b : card.buttons) paint_call_button(canvas, frame, scene, b, 12);
    // The end marker is a 1 by 1 region at the card's corner and closes the card's run of regions.
    frame.add_region(canvas, {box.left(), box.top(), 1, 1}, std::string(floating_end));
    // Restores only when the transform was saved above, keeping cairo_save and cairo_restore
    // paired.
    if (moved) cairo_restore(cr);
}

}  // namespace chat::render_call
