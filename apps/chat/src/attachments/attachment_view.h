#pragma once

// Draws the attachment block under a message body: a locked card when the
// reader may not see the blob, else the picture (from the image store), the
// video card or the file card, with the captions under them. Stateless:
// redrawn every frame, so a decoded picture shows on the next frame.

#include "apps/chat/src/attachments/block_layout.h"
#include "apps/chat/src/records/records.h"
#include "platform/ui/frame.h"
#include "platform/ui/image_store.h"

namespace chat::attachments {

// Draws the block with its top-left at `origin` for `available` pixels of
// width; answers the box drawn (the line under it is not included).
kivo_ui::Rect draw_attachment_block(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame,
                                    kivo_ui::ImageStore& images, const Attachment& attachment,
                                    kivo_ui::Point origin, double available, bool readable);

}  // namespace chat::attachments
