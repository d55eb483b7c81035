/*
 * Draws one attachment block for a message. The box comes from the shared sizing rules at the
 * frame's interface scale, floored at 1, and one helper per kind paints it. Pictures come from the
 * image store, or a placeholder when they are not ready. Videos get a play mark and files a
 * document tile. Pictures and videos share a translucent caption band and a caption line drawn
 * below the box. An unreadable attachment shows only a lock card, and its contents are never
 * drawn.
 */
#include "apps/chat/src/attachments/attachment_view.h"

#include <algorithm>
#include <variant>

#include "apps/chat/src/attachments/view_text.h"
#include "platform/ui/rich_text.h"
#include "platform/ui/surface.h"

namespace chat::attachments {
namespace {

using kivo_ui::Canvas;
using kivo_ui::Color;
using kivo_ui::Frame;
using kivo_ui::Point;
using kivo_ui::Rect;

// s scales sizes and vertical offsets. ms, capped at 1.2, keeps horizontal insets from growing on
// large scales.
struct Scales {
    double s;   // interface scale, at least 1 here
    double ms;  // min(s, 1.2), for horizontal insets
};

// For example, a scale of 0.8 gives s = 1 and ms = 1, while a scale of 2 gives s = 2 and ms = 1.2.
Scales scales_of(const Frame& frame) {
    double s = std::max(1.0, double(frame.theme->interface_scale));
    return {s, std::min(s, 1.2)};
}

const Color white = Color::hex(0xffffff);

void draw_locked(Canvas& canvas, Frame& frame, const Rect& box, std::string_view name, Scales sc) {
    const auto& c = frame.theme->colors;
    canvas.fill_rounded(box, 12 * sc.s, c.locked_fill);
    // Clipping to the rounded card keeps the lock, the notice and the name from spilling past its
    // corners.
    canvas.push_clip_rounded(box, 12 * sc.s);
    // On low cards of 80 pixels or less the lock rises by 6 × s instead of 8 × s, so the notice
    // still fits under it.
    double lock_y = box.center().y - (box.height <= 80 ? 6 : 8) * sc.s;
    frame.text->draw_text_centered(canvas, "🔒", {box.center().x, lock_y}, 18, 0, c.text);
    frame.text->draw_text_centered(canvas, "Access not granted", {box.center().x, lock_y + 16 * sc.s}, 12, 0,
                                   c.text_muted);
    double room = box.width - 24 * sc.s;
    // The width is capped at the room available, so centring never starts to the left of the 12 ×
    // s inset.
    double name_w = std::min(frame.text->measure(name, 11).width, room);
    double name_h = frame.text->line_height(11);
    double name_top = lock_y + 40 * sc.s - name_h / 2;
    // Low cards (files) have no room for the name; never show half of it.
    if (name_top + name_h <= box.bottom())
        draw_fitted(canvas, *frame.text, name, {box.center().x - name_w / 2, name_top}, 11, 0, c.text_muted,
                    room);
    canvas.pop_clip();
}

// The band, outline and name shared by pictures and videos.
void draw_caption_band(Canvas& canvas, Frame& frame, const Rect& box, std::string_view name, Scales sc) {
    // The band and name are clipped to the rounded box, so the band's bottom corners follow the
    // card's rounding.
    canvas.push_clip_rounded(box, 12 * sc.s);
    double band = 30 * sc.s;
    canvas.fill_rect({box.x, box.bottom() - band, box.width, band}, Color::hex(0x000000, 0.4706f));
    draw_fitted(canvas, *frame.text, name, {box.x + 12 * sc.ms, box.bottom() - 22 * sc.s}, 12, 0, white,
                box.width - 24 * sc.ms);
    canvas.pop_clip();
    // The outline is stroked after the clip is removed, so the whole stroke shows and is not half
    // cut off at the edge.
    canvas.stroke_rounded(box, 12 * sc.s, 1, frame.theme->colors.hairline_on(frame.theme->colors.window));
}

// Drawn 4 × s under the box and outside it; reserved_height leaves room for this line.
void draw_under(Canvas& canvas, Frame& frame, const Rect& box, std::string_view caption, Scales sc) {
    frame.text->draw_text(canvas, caption, {box.x, box.bottom() + 4 * sc.s}, 11,
                          frame.theme->colors.text_muted);
}

void draw_image(Canvas& canvas, Frame& frame, kivo_ui::ImageStore& images, const Attachment::Image& image,
                const Rect& box, Scales sc) {
    const auto& c = frame.theme->colors;
    // Decoded to cover the box, not at whatever size the sender's file has.
    kivo_ui::ImageEntry entry = images.get(blob_reference(image.blob), static_cast<uint32_t>(box.width),
                                           static_cast<uint32_t>(box.height));
    // Any status other than Ready with an image, including Ready without one, gets the placeholder
    // card.
    if (entry.status == kivo_ui::ImageStatus::Ready && entry.image) {
        kivo_ui::image_store::paint_image_cover(canvas, *entry.image, box, 12 * sc.s);
    } else {
        canvas.fill_rounded(box, 12 * sc.s, c.sidebar);
        Point mark{box.center().x, box.center().y - 4 * sc.s};
        canvas.fill_circle(mark, 12 * sc.s, c.lift(0.72));
        frame.text->draw_text_centered(canvas, "🖼", mark, 18, 0, c.text);
        // A failed decode says so outright. Any other pending state asks the blob store what is
        // happening.
        std::string note = entry.status == kivo_ui::ImageStatus::Failed ? "Shared image unavailable"
                                                                        : pending_image_text(image.blob);
        frame.text->draw_text_centered(canvas, note, {box.center().x, box.center().y + 28 * sc.s}, 11, 0,
                                       c.text_muted);
    }
    // The caption band is painted over both the picture and the placeholder.
    draw_caption_band(canvas, frame, box, image.name, sc);
    draw_under(canvas, frame, box, image_caption(image), sc);
}

void draw_video(Canvas& canvas, Frame& frame, const Attachment::Video& video, const Rect& box, Scales sc) {
    const auto& c = frame.theme->colors;
    canvas.fill_rounded(box, 12 * sc.s, c.input_fill);
    // A translucent lift is layered over the input fill to tint the card. The play triangle is
    // nudged 2 × s right so it looks centred in its circle.
    canvas.fill_rounded(box, 12 * sc.s, c.lift(0.35).with_alpha(0.5f));
    canvas.fill_circle(box.center(), 25 * sc.s, Color::hex(0x000000, 0.45f));
    frame.text->draw_text_centered(canvas, "▶", {box.center().x + 2 * sc.s, box.center().y}, 20, 0, white);
    draw_caption_band(canvas, frame, box, video.name, sc);
    draw_under(canvas, frame, box, video_caption(video, kivo_ui::format::bytes(video.size)), sc);
}

void draw_file(Canvas& canvas, Frame& frame, const Attachment::File& file, const Rect& box, Scales sc) {
    const auto& c = frame.theme->colors;
    canvas.fill_rounded(box, 10 * sc.s, c.sidebar);
    // The tile spans 36 × ms across and, on a 58 × s tall card, 58 × s − 22 × s = 36 × s down, so
    // it is square whenever s ≤ 1.2.
    Rect tile =
        Rect::from_ltrb(box.x + 10 * sc.ms, box.y + 11 * sc.s, box.x + 46 * sc.ms, box.bottom() - 11 * sc.s);
    canvas.fill_rounded(tile, 8 * sc.s, c.lift(0.72));
    frame.text->draw_text_centered(canvas, "📄", tile.center(), 16, 0, c.text);
    double cy = box.center().y;
    // The name is cut to the card's width less 70 × s, so it ends before the right edge. The
    // caption under it is drawn unfitted.
    draw_fitted(canvas, *frame.text, file.name, {box.x + 56 * sc.ms, cy - 14 * sc.s}, 13.5, 0, c.text,
                box.width - 70 * sc.s);
    frame.text->draw_text(canvas, file_caption(file.name, kivo_ui::format::bytes(file.size)),
                          {box.x + 56 * sc.ms, cy + 3 * sc.s}, 11, c.text_muted);
}

}  // namespace

Rect draw_attachment_block(Canvas& canvas, Frame& frame, kivo_ui::ImageStore& images,
                           const Attachment& attachment, Point origin, double available, bool readable) {
    Scales sc = scales_of(frame);
    // The scale passed here is the floored one, so the box matches the insets used inside it.
    BlockSize size = block_size(attachment, available, sc.s);
    Rect box{origin.x, origin.y, size.width, size.height};
    // The permission check comes before any kind-specific drawing, so an unreadable picture never
    // reaches the image store.
    if (!readable) {
        draw_locked(canvas, frame, box, attachment.name(), sc);
        return box;
    }
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, Attachment::Image>)
                draw_image(canvas, frame, images, value, box, sc);
            else if constexpr (std::is_same_v<T, Attachment::Video>)
                draw_video(canvas, frame, value, box, sc);
            else
                draw_file(canvas, frame, value, box, sc);
        },
        attachment.value);
    return box;
}

}  // namespace chat::attachments
