/*
 * Draws the narrow left rail. It shows an inbox tile with a badge summing the unread counts of all
 * listed channels, then a separator, then the tile of the context workspace; both tiles are
 * registered as click regions named by targets. inbox_mode switches the highlight: the inbox tile
 * gets the filled selection look in inbox mode, and the workspace tile gets its colour and side
 * bar otherwise.
 */
#include <fmt/format.h>

#include "apps/chat/src/app/targets.h"
#include "apps/chat/src/app/view_common.h"
#include "apps/chat/src/app/views.h"
#include "platform/ui/surface.h"

namespace chat::app {

namespace {

constexpr kivo_ui::Color white{1, 1, 1, 1};

// The tile is a square 48 units wide, placed so its centre is 34 units from the rail's left edge.
// top is given in units too, and every value is multiplied by the scale s.
kivo_ui::Rect tile_rect(const kivo_ui::Rect& rail, double top, double s) {
    return {rail.left() + (34 - 24) * s, rail.top() + top * s, 48 * s, 48 * s};
}

void centred_glyph(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, std::string_view glyph,
                   const kivo_ui::Rect& r, double size, int weight, kivo_ui::Color color) {
    // The measured width is halved to centre the glyph on the rect's x centre; the rect's centre y
    // is passed straight to text_at.
    double w = text_width(frame, glyph, size, weight);
    text_at(canvas, frame, glyph, r.center().x - w / 2, r.center().y, size, weight, color);
}

}  // namespace

void draw_rail(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const ChatState& state,
               const FrameLayout& layout, const kivo_ui::Rect& rail) {
    (void)layout;
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    double s = theme.interface_scale;
    canvas.fill_rect(rail, c.rail);

    // Inbox tile and the unread badge over its corner.
    kivo_ui::Rect inbox = tile_rect(rail, 16, s);
    if (state.inbox_mode) {
        canvas.fill_rounded(inbox, 16 * s, c.selection);
        centred_glyph(canvas, frame, "✉", inbox, 20, 0, white);
    } else {
        canvas.fill_circle(inbox.center(), 24 * s, c.lift(0.72));
        centred_glyph(canvas, frame, "✉", inbox, 20, 0, c.text);
    }
    std::uint64_t unread = 0;
    // The badge counts every channel in state.channels, not only the shown one.
    for (const ChannelRow& row : state.channels) unread += row.unread;
    if (unread > 0) {
        // The badge is 21 by 21 scaled pixels straddling the inbox tile's top-right corner; a
        // radius of 10.5 makes it round.
        kivo_ui::Rect badge = kivo_ui::Rect::from_ltrb(inbox.right() - 16 * s, inbox.top() - 4 * s,
                                                       inbox.right() + 5 * s, inbox.top() + 17 * s);
        canvas.fill_rounded(badge, 10.5 * s, c.danger);
        // Counts of 100 or more show as "99+" so the text fits the badge.
        std::string count = unread >= 100 ? std::string("99+") : fmt::format("{}", unread);
        double w = text_width(frame, count, 9, 2);
        text_at(canvas, frame, count, badge.center().x - w / 2, badge.center().y, 9, 2, white);
    }
    frame.add_region(canvas, inbox, std::string(target::inbox));

    kivo_ui::surface::separator(canvas, theme, rail.left() + 18 * s, rail.left() + 50 * s,
                                rail.top() + 75 * s);

    // The tile of the workspace the rail stands for.
    const WorkspaceInfo* ws = state.find_workspace(state.context_workspace);
    // Without a context workspace the rail stops after the separator; the inbox region is already
    // registered by then.
    if (!ws) return;
    kivo_ui::Rect tile = tile_rect(rail, 82, s);
    if (!state.inbox_mode) {
        canvas.fill_rounded(tile, 16 * s, c.palette_color(static_cast<size_t>(ws->color_idx)));
        // A 4-pixel bar at the rail's left edge marks the workspace as the current one.
        canvas.fill_rounded({rail.left() + 3 * s, tile.center().y - 16 * s, 4 * s, 32 * s}, 2 * s, c.text);
        centred_glyph(canvas, frame, ws->glyph, tile, 17, 3, white);
    } else {
        canvas.fill_circle(tile.center(), 24 * s, c.lift(0.72));
        centred_glyph(canvas, frame, ws->glyph, tile, 17, 3, c.text);
    }
    frame.add_region(canvas, tile, std::string(target::current_context));
}

}  // namespace chat::app
