/*
 * Paints the share popup above the composer. share_popup_rect derives the box from the visible-row
 * count, and draw_share_popup draws the title, the file count, an optional status line and a
 * separator, then up to visible_rows rows inside a rounded clip. draw_row paints each row's
 * thumbnail or glyph, name and size, and registers a pick region keyed by the file's path. A
 * window-wide dismiss region is registered before any row region.
 */
#include "apps/chat/src/attachments/share_popup_view.h"

#include <algorithm>
#include <string>

#include "apps/chat/src/attachments/file_kind.h"
#include "apps/chat/src/attachments/view_text.h"
#include "platform/ui/rich_text.h"
#include "platform/ui/surface.h"

namespace chat::attachments {
namespace {

using kivo_ui::Canvas;
using kivo_ui::Frame;
using kivo_ui::Point;
using kivo_ui::Rect;

// Decides the status colour. Texts such as "Attachment import failed: …" or "Attachment picker
// cancelled" are drawn in the danger colour.
bool is_warning(std::string_view status) {
    return status.find("failed") != std::string_view::npos ||
           status.find("cancelled") != std::string_view::npos;
}

// `s` is the interface scale and `ms` is that scale capped at 1.2, used for horizontal margins and
// text offsets.
void draw_row(Canvas& canvas, Frame& frame, kivo_ui::ImageStore& images, const ListingEntry& entry,
              const Rect& row, double s, double ms) {
    const auto& c = frame.theme->colors;
    if (frame.hovered(row)) canvas.fill_rounded(row.inset(4 * ms, 2 * s), 10 * s, c.lift(0.35));
    // At s=1 the side is 52−12=40. At s=2 it is 52·1.15−24=35.8, because the first term stops
    // growing above 1.15 and the tile shrinks relative to the row.
    double side = 52 * std::min(s, 1.15) - 12 * s;
    Rect tile{row.x + 6 + 6 * ms, row.center().y - side / 2, side, side};
    bool picture = is_image_name(entry.name) && !entry.video;
    // Only picture names not flagged as video ask the image store, at the tile's size in whole
    // pixels.
    kivo_ui::ImageEntry thumb = picture ? images.get(entry.path, static_cast<uint32_t>(tile.width),
                                                     static_cast<uint32_t>(tile.height))
                                        : kivo_ui::ImageEntry{};
    // Until the thumbnail is ready, or when it has no image, the tile falls back to a glyph.
    if (picture && thumb.status == kivo_ui::ImageStatus::Ready && thumb.image) {
        kivo_ui::image_store::paint_image_cover(canvas, *thumb.image, tile, 8 * s);
    } else {
        canvas.fill_rounded(tile, 8 * s, c.input_fill);
        const char* glyph = entry.video ? "🎬" : picture ? "🖼" : "📄";
        frame.text->draw_text_centered(canvas, glyph, tile.center(), 16, 0, c.text);
    }
    canvas.stroke_rounded(tile, 8 * s, 1, c.hairline_on(c.sidebar));

    double x = tile.right() + 10 * ms;
    // The horizontal space left for the name; draw_fitted keeps the name within it.
    double room = row.right() - x - 14 * ms;
    double cy = row.center().y;
    draw_fitted(canvas, *frame.text, entry.name, {x, cy - 15 * ms}, 13.5, 0, c.text, room);
    frame.text->draw_text(canvas, kivo_ui::format::bytes(entry.size), {x, cy + 4 * ms}, 11, c.text_muted);
    // The region id is pick_target followed by the full path, for example
    // "chat.attach-pick:/w/a.png".
    frame.add_region(canvas, row, std::string(pick_target) + entry.path);
}

}  // namespace

// Boundary values: s=1.15 gives 6, s=1.2 gives 4 and s=1.5 still gives 4.
std::size_t visible_rows(double scale) {
    if (scale > 1.5) return 2;
    if (scale <= 1.15) return 6;
    return 4;
}

Rect share_popup_rect(const Rect& window, const Rect& composer, std::size_t files, double s) {
    std::size_t n = visible_rows(s);
    // Example at s=1 with 10 files: n=6 and list=52·6+8=320, so the height is 56+320+8+20=404.
    // With no files, list=46 and the height is 110.
    double list = files == 0 ? 46 * s : 52 * s * double(std::min(files, n)) + 8;
    // Width is 360·min(s,1.25), shrunk to fit the window less 24, but never below 220.
    double width = std::max(std::min(std::min(s, 1.25) * 360, window.width - 24), 220.0);
    // The inner max keeps the clamp's range valid when the window is narrower than the box; the
    // left margin then wins.
    double left = std::clamp(composer.left(), window.left() + 12,
                             std::max(window.left() + 12, window.right() - width - 12));
    double height = 56 * s + list + 8 + (files > n ? 20 * s : 0);
    double bottom = composer.top() - 10;
    // The top never rises above the window's top plus 12. The height is not reduced, so a tall box
    // can then reach below composer.top()−10.
    double top = std::max(bottom - height, window.top() + 12);
    return {left, top, width, height};
}

void draw_share_popup(Canvas& canvas, Frame& frame, const SharingState& state, kivo_ui::ImageStore& images,
                      const Rect& composer, const std::filesystem::path& folder) {
    // A closed popup draws nothing and registers no regions.
    if (!state.popup_open) return;
    const auto& theme = *frame.theme;
    const auto& c = theme.colors;
    const double s = theme.interface_scale;
    const double ms = std::min(s, 1.2);
    const std::size_t files = state.listing.size();
    const std::size_t n = visible_rows(s);

    frame.add_region(canvas, frame.window, std::string(dismiss_target));
    Rect box = share_popup_rect(frame.window, composer, files, s);
    kivo_ui::surface::shadow(canvas, theme, box, 14 * s);
    canvas.fill_rounded(box, 14 * s, c.sidebar);
    kivo_ui::surface::edge_outline(canvas, theme, box, 14 * s);
    // The clip keeps hover fills and rows inside the rounded corners; it must be matched by
    // pop_clip at the end.
    canvas.push_clip_rounded(box, 14 * s);

    frame.text->draw_text_weighted(canvas, "Share a file", {box.x + 14 * ms, box.y + 12 * s}, 13.5, 2,
                                   c.text);
    std::string count = std::to_string(files);
    double count_w = frame.text->measure(count, 11.5).width;
    frame.text->draw_text(canvas, count, {box.right() - 14 * ms - count_w, box.y + 13 * s}, 11.5,
                          c.text_muted);

    // The status line is skipped when it would only repeat the loading text already shown while a
    // listing is pending.
    bool loading_only = state.listing_pending && state.status == status::loading;
    if (state.status && !loading_only) {
        draw_fitted(canvas, *frame.text, *state.status, {box.x + 14 * ms, box.y + 30 * s}, 10.5, 0,
                    is_warning(*state.status) ? c.danger : c.text_muted, box.width - 28 * ms);
    }
    // The separator sits 4 px above the 56·s header, and rows start 4 px below it.
    const double separator_y = box.y + 56 * s - 4;
    kivo_ui::surface::separator(canvas, theme, box.x, box.right(), separator_y);

    if (files == 0) {
        std::string empty =
            state.listing_pending ? std::string(status::loading) : "No attachments in " + folder.string();
        draw_fitted(canvas, *frame.text, empty, {box.x + 14 * ms, separator_y + 10 * s}, 12.5, 0,
                    c.text_muted, box.width - 28);
    }
    // Rows follow the listing's order; only the first n are drawn.
    for (std::size_t i = 0; i < std::min(files, n); ++i) {
        Rect row{box.x, separator_y + 4 + 52 * s * double(i), box.width, 52 * s};
        draw_row(canvas, frame, images, state.listing[i], row, s, ms);
    }
    // For example, 10 files at s=1 give "+4 more in the workspace", placed in the 20·s strip that
    // share_popup_rect added.
    if (files > n) {
        std::string more = "+" + std::to_string(files - n) + " more in the workspace";
        frame.text->draw_text_centered_v(canvas, more, box.x + 14, box.bottom() - 16 * s, 11, 0,
                                         c.text_muted);
    }
    canvas.pop_clip();
}

}  // namespace chat::attachments
