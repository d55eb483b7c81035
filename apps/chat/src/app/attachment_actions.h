#pragma once

// The controls over a received attachment in the message list: a click on
// the block opens the file with the desktop's handler, and a "Save as…"
// button (shown while the pointer is over the block) keeps a copy where the
// user says in the desktop's save dialog (the downloads folder when no
// dialog answers).

#include "apps/chat/src/app/chat_state.h"
#include "platform/ui/canvas.h"
#include "platform/ui/frame.h"

namespace chat::app {

// Whether the attachment's file is in the blob store for the reader to open
// or save: a stored blob (not a built-in demo picture) they may read.
bool attachment_exportable(const ChatState& state, const Attachment& attachment);

void draw_attachment_actions(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const ChatState& state,
                             const MessageInfo& message, const kivo_ui::Rect& block);

}  // namespace chat::app
