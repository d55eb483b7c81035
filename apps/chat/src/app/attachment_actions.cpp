/*
 * Draws the open and save controls over an attachment block. Both targets are registered only for
 * attachments that attachment_exportable accepts and for a block with positive size. The open
 * target covers the whole block and is added first. The Save as… button sits at the block's
 * top-right corner, and its card and label are painted only while either target is hovered.
 */
#include "apps/chat/src/app/attachment_actions.h"

#include "apps/chat/src/app/targets.h"
#include "apps/chat/src/app/view_common.h"
#include "apps/chat/src/attachments/block_layout.h"
#include "platform/ui/surface.h"

namespace chat::app {

bool attachment_exportable(const ChatState& state, const Attachment& attachment) {
    const std::string& blob = attachment.blob();
    // Built-in demo pictures are excluded by their blob prefix. Any other blob depends on
    // is_readable with the result of the Read permission check.
    return !blob.starts_with(attachments::demo_scheme) &&
           attachments::is_readable(blob, state.permissions.check({kivo_ui::Permission::Read, {}}));
}

void draw_attachment_actions(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const ChatState& state,
                             const MessageInfo& message, const kivo_ui::Rect& block) {
    if (!message.attachment || block.width <= 0 || block.height <= 0) return;
    if (!attachment_exportable(state, *message.attachment)) return;
    std::string open_id = target_id(target::OpenAttachment{message.id});
    std::string save_id = target_id(target::SaveAttachment{message.id});
    frame.add_region(canvas, block, open_id);

    const kivo_ui::Theme& theme = *frame.theme;
    double s = theme.interface_scale;
    std::string_view label = "Save as…";
    // The button is the label width plus 10*s on each side, 26*s tall, and inset 8*s from the
    // block's top-right corner.
    double w = text_width(frame, label, 12) + 20 * s;
    kivo_ui::Rect save{block.right() - w - 8 * s, block.top() + 8 * s, w, 26 * s};
    // Shown only under the pointer, so the list reads as before; the target
    // is there all the time for the keyboard and screen readers.
    if (state.is_hovered(open_id) || state.is_hovered(save_id)) {
        kivo_ui::surface::card(canvas, theme, save, 8 * s, 0.72);
        text_at(canvas, frame, label, save.left() + 10 * s, save.center().y, 12, 0, theme.colors.text);
    }
    // Added on every frame, hovered or not.
    frame.add_region(canvas, save, save_id);
}

}  // namespace chat::app
