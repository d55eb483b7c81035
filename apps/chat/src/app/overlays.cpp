/*
 * Draws the overlays over the finished views, in order. The open context menu and the emoji picker
 * come first. The focus ring and the search palette come last, so they sit on top. Finally, the
 * frame's regions and the heading bounds are stored for accessibility.
 */
#include "apps/chat/src/app/overlays.h"

#include "apps/chat/src/app/accessibility.h"
#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/app/composer_view.h"
#include "apps/chat/src/app/search_palette.h"

namespace chat::app {

void draw_menu_and_picker(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, ChatApp& app) {
    if (app.menu.menu.is_open()) app.menu.menu.draw(canvas, *frame.text, *frame.theme);
    draw_emoji_picker(canvas, frame, app);
}

void finish_frame(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, ChatApp& app, const kivo_ui::Rect& main) {
    draw_focus_ring(canvas, frame, app);
    draw_search_palette(canvas, frame, app);
    // The conversation heading is taken as the top 60 scaled pixels of the main column.
    app.access.header = {main.left(), main.top(), main.width, 60 * frame.theme->interface_scale};
    app.access.regions = frame.regions;
    // A stored focus index that no longer falls among this frame's focusable regions is cleared,
    // so keyboard focus never points past the list.
    if (app.access.focus && *app.access.focus >= focusable_regions(app).size()) app.access.focus.reset();
}

}  // namespace chat::app
