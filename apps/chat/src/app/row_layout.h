#pragma once

// Builds the row layouts of the current channel's message list for a frame.
// Body heights are the expensive part (text shaping), so they are kept per
// message and measured again only when the text, the width or the way it is
// laid out changed, and the whole list is rebuilt only when the messages,
// the width, the scale or the message being edited changed.

#include <string_view>
#include <vector>

#include "apps/chat/src/app/chat_state.h"
#include "apps/chat/src/app/frame_layout.h"
#include "apps/chat/src/app/message_mirror.h"
#include "platform/ui/text_input.h"
#include "platform/ui/text_renderer.h"
#include "platform/ui/theme.h"

namespace chat::app {

// One row per shown message, in list order, for a text column of
// `text_width` pixels. The row being edited is as tall as the text in
// `editor` (the inline editor's field), laid out as the editor lays it out.
// When only refreshes that noted their changes came since the last build
// (and nothing else the rows depend on changed), the rows of unchanged
// messages are kept and only their grouping is worked out again.
// Records what a refresh changed, as the state moves from generation
// `before` to the next, for the next build to patch the rows with.
void note_rows_changed(LayoutCache::RowsChanged& changed, std::uint64_t before, ShownChange change);

const std::vector<RowLayout>& build_rows(LayoutCache& cache, const ChatState& state,
                                         kivo_ui::TextRenderer& text, const kivo_ui::Theme& theme,
                                         double text_width, const kivo_ui::TextInput& editor);

}  // namespace chat::app
