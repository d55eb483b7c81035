#pragma once

// Drawing of the text-entry surfaces: both composers (or the read-only
// banner in their place), the inline message editor and the emoji picker.

#include <array>
#include <string_view>
#include <vector>

#include "apps/chat/src/app/chat_state.h"
#include "apps/chat/src/app/composer.h"
#include "apps/chat/src/app/frame_layout.h"
#include "platform/ui/canvas.h"
#include "platform/ui/frame.h"

namespace chat::app {

// The picker's fixed size, and its cells: 7 to a row across 296 pixels.
inline constexpr double emoji_picker_width = 320;
inline constexpr double emoji_picker_height = 617.7142857142857;
inline constexpr double emoji_cell = 296.0 / 7;

struct EmojiSection {
    std::string_view title;
    std::vector<std::string_view> emojis;
};
const std::vector<EmojiSection>& emoji_sections();

// The height of a composer box for its text: 76 to 200 (times the scale).
double composer_height(kivo_ui::TextRenderer& text, double scale, const kivo_ui::TextInput& field,
                       double width);

// Where a composer's controls and text field lie in `box`.
ComposerGeometry composer_geometry(const kivo_ui::Theme& theme, kivo_ui::TextRenderer& text,
                                   const kivo_ui::TextInput& field, const kivo_ui::Rect& box,
                                   ComposerKind kind);

// The width the inline editor's text wraps at over a text column this wide.
double editor_text_width(double column_width, double scale);

// Where the inline editor lies for a message body at `body` (the row's
// text column and body top).
EditorGeometry editor_geometry(const kivo_ui::Rect& body, double scale);

// A composer box of either kind, or the read-only banner over the same box.
void draw_composer_box(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const ChatState& state,
                       const FrameLayout& layout, const ComposerGeometry& geometry, ComposerKind kind);

// The inline editor, with its hint and buttons below.
void draw_message_editor(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const ChatState& state,
                         const FrameLayout& layout, const EditorGeometry& editor);

// The picker's panel, kept inside the window.
kivo_ui::Rect emoji_picker_rect(const ChatState& state, const kivo_ui::Rect& window, double scale);
void draw_emoji_picker(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const ChatState& state,
                       const FrameLayout& layout, const kivo_ui::Rect& window);

}  // namespace chat::app
