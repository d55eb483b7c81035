#pragma once

// The search palette (Ctrl+K): a query field over the window and the hits
// of the "Chat" search catalog, grouped as the catalog groups them. Arrow
// keys move the selection, Enter or a click opens a hit through the
// operation handler, Escape closes. Further pages are asked for as the list
// scrolls towards its end.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/src/app/chat_state.h"
#include "apps/chat/src/app/frame_layout.h"
#include "platform/base/result.h"
#include "platform/search/search_catalog.h"
#include "platform/ui/app.h"
#include "platform/ui/canvas.h"
#include "platform/ui/frame.h"
#include "platform/ui/text_input.h"

namespace chat::app {

class ChatApp;
struct ChatState;
struct FrameLayout;
struct TextFields;

inline constexpr std::size_t palette_page_size = 20;

void open_palette(ChatApp& app);
void close_palette(ChatApp& app);
// Runs the query field's text against the catalog from the first page.
void run_palette_query(ChatApp& app);
// Loads the next page when the selection or the scroll position comes
// within a page of the end of what is loaded.
void load_more_if_needed(ChatApp& app);
// Opens a hit: performs its "open" action through the operation handler
// and closes the palette. Failures are the handler's text.
kivo::Status open_palette_hit(ChatApp& app, std::size_t index);

// All events while the palette is open.
kivo_ui::EventResult palette_event(ChatApp& app, const kivo_ui::Event& event, kivo_ui::EventContext& ctx);

// The palette's geometry in `window` at `scale`, and its place in the
// result list kept within bounds.
PaletteLayout layout_palette(kivo_ui::TextRenderer& text, const kivo_ui::Rect& window, double scale);
double clamp_palette_scroll(const PaletteState& palette, const PaletteLayout& layout);

void draw_search_palette(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const ChatState& state,
                         const FrameLayout& layout, const kivo_ui::TextInput& query);

}  // namespace chat::app
