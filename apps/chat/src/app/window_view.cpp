// The draw pass of the main window: breakpoints and columns first, then every
// view in painting order, so that later views and their hit regions lie on top.
#include <fmt/format.h>

#include <algorithm>

#include "apps/chat/src/app/accessibility.h"
#include "apps/chat/src/app/catalog.h"
#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/app/composer_view.h"
#include "apps/chat/src/app/message_list.h"
#include "apps/chat/src/app/search_palette.h"
#include "apps/chat/src/app/targets.h"
#include "apps/chat/src/app/text_fit.h"
#include "apps/chat/src/app/view_common.h"
#include "apps/chat/src/app/views.h"
#include "apps/chat/src/attachments/share_popup_view.h"
#include "platform/ui/surface.h"
#include "platform/ui/tooltip.h"

namespace chat::app {

namespace surface = kivo_ui::surface;
using kivo_ui::Canvas;
using kivo_ui::Frame;
using kivo_ui::Rect;

// Each draw call paints over the ones before it, and its hit regions lie above the earlier ones,
// so the order of these calls is also the order of click priority.
void ChatApp::draw(Canvas& canvas, Frame& frame) {
    m_thread.check();
    // Views get the state and layout as const references, so nothing in the draw pass can change
    // them.
    const ChatState& state = m_state;
    const FrameLayout& layout = m_layout;
    const kivo_ui::Theme& theme = *frame.theme;
    const ColumnLayout& cols = layout.cols;
    canvas.clear(theme.colors.window);

    // The conversation and composer are drawn first, so every panel, scrim and popup below can
    // cover them.
    draw_conversation(canvas, frame, state, layout, cols.main);
    draw_composer(canvas, frame, state, layout, layout.composer.box);

    if (cols.right_panel_shown) {
        // In compact mode the right panel floats over the conversation. The scrim and the
        // window-wide dismiss region are added before the panel, so clicks inside the panel reach
        // its own regions and clicks elsewhere close it.
        if (state.compact) {
            // The scrim fades with the slide: at slide 0.5 and a scrim alpha of 1, its alpha is
            // 0.55 × 0.5 = 0.275.
            canvas.fill_rect(frame.window, theme.colors.scrim.with_alpha(float(
                                               0.55 * state.right_slide.value * theme.colors.scrim_alpha)));
            frame.add_region(canvas, frame.window, std::string(target::dismiss));
        }
        draw_right_panel(canvas, frame, state, layout, cols.right_panel);
    }
    // The 0.001 threshold means a closed narrow sidebar adds no dismiss region over the whole
    // window, which would otherwise swallow every click.
    if (state.narrow && state.sidebar_slide.value > 0.001) {
        canvas.fill_rect(frame.window, theme.colors.scrim.with_alpha(float(0.55 * state.sidebar_slide.value *
                                                                           theme.colors.scrim_alpha)));
        frame.add_region(canvas, frame.window, std::string(target::dismiss));
    }
    // The rail and sidebar come after the narrow-mode scrim, so they sit above it and above its
    // dismiss region.
    if (cols.sidebar_shown) {
        draw_rail(canvas, frame, state, layout, cols.rail);
        draw_sidebar(canvas, frame, state, layout, cols.sidebar);
    }
    // The navigation button is drawn after the sidebar, so it stays visible and clickable over it.
    draw_navigation_button(canvas, frame, state, layout, cols.main);
    draw_call(canvas, frame);
    draw_save_banner(canvas, frame, state.save, state.toast, state.now, cols.main);
    // Menus, popups, tooltip, focus ring and search palette come last, because they must sit above
    // every panel. The palette is the very last, so it is topmost.
    draw_menu_and_picker(canvas, frame, state, layout, m_services.menu, frame.window);
    if (state.history_popup) {
        // The dismiss region is added even when the popup's message can no longer be found and
        // nothing is drawn, so the next click anywhere closes the popup.
        frame.add_region(canvas, frame.window, std::string(target::dismiss));
        draw_history_popup(canvas, frame, state, layout, frame.window);
    }
    attachments::draw_share_popup(canvas, frame, state.sharing, images(), layout.composer.box,
                                  m_services.sharing_jobs->folder());
    draw_hover_tooltip(canvas, frame, m_services.tooltips);
    draw_focus_ring(canvas, frame, state);
    draw_search_palette(canvas, frame, state, layout, m_services.fields.query);
    // What this frame shows is what the next update and the accessibility
    // tree work from.
    m_services.last_frame = {frame.regions, frame.pointer};
}

// The emoji picker is drawn whether or not the menu is open, on top of the menu.
void draw_menu_and_picker(Canvas& canvas, Frame& frame, const ChatState& state, const FrameLayout& layout,
                          const kivo_ui::ContextMenu& menu, const Rect& window) {
    if (menu.is_open()) {
        // The widget lays itself out again as it draws; a copy keeps that
        // from touching the application's menu.
        kivo_ui::ContextMenu shown = menu;
        shown.draw(canvas, *frame.text, *frame.theme);
    }
    draw_emoji_picker(canvas, frame, state, layout, window);
}

// Lays out a card listing the message's current text and then each record in its history in stored
// order, placed at the anchor and pushed back inside the window.
void draw_history_popup(Canvas& canvas, Frame& frame, const ChatState& state, const FrameLayout& layout,
                        const Rect& win) {
    (void)layout;
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    double s = theme.interface_scale;
    auto it = std::find_if(state.messages.begin(), state.messages.end(),
                           [&](const MessageInfo& m) { return m.id == state.history_popup->message; });
    // The message may have been removed since the popup opened; then nothing is drawn.
    if (it == state.messages.end()) return;
    struct Entry {
        std::string label;
        // Points into the message in the state, which stays unchanged for the whole draw call.
        const std::string* text;
        bool current;
    };
    std::vector<Entry> entries;
    entries.push_back({fmt::format("Now · {}", state.clock.time_of_day(it->time)), &it->text, true});
    for (const EditRecord& h : it->history)
        entries.push_back({fmt::format("Edited · {}", state.clock.time_of_day(h.time)), &h.text, false});
    double wrap = 352 * s;
    double label_h = frame.text->line_height(11);
    std::vector<double> heights;
    // 44 × s pays for the title and the padding. Each entry adds its label line, a 3 × s gap, its
    // wrapped text and 6 × s. At s = 1, with a 14-pixel label and 18 pixels of text, one entry
    // adds 41, for a total of 85.
    double total = 44 * s;
    for (const Entry& e : entries) {
        double h = label_h + 3 * s + frame.text->measure(*e.text, 13, wrap).height + 6 * s;
        heights.push_back(h);
        total += h;
    }
    double w = 380 * s;
    // The upper bound leaves room for the 380 × s width plus an 8 × s margin. The std::max keeps
    // the upper bound from dropping below the lower one in a narrow window, as std::clamp
    // requires; in that case the popup pins to the left margin.
    double x = std::clamp(state.history_popup->anchor.x, win.left() + 8 * s,
                          std::max(win.left() + 8 * s, win.right() - 388 * s));
    // The same rule applies vertically with the measured total height, so a tall history pins to
    // the top margin and may run past the bottom.
    double y = std::clamp(state.history_popup->anchor.y, win.top() + 8 * s,
                          std::max(win.top() + 8 * s, win.bottom() - total - 8 * s));
    Rect box{x, y, w, total};
    surface::shadow(canvas, theme, box, 14 * s);
    canvas.fill_rounded(box, 14 * s, c.sidebar);
    surface::edge_outline(canvas, theme, box, 14 * s);
    // The popup keeps the clicks inside it; only the dismiss layer below
    // closes it.
    frame.add_region(canvas, box, target_id(target::Surface{std::string(target::history_popup_surface)}));
    frame.text->draw_text_weighted(canvas, "Edit history", {box.left() + 14 * s, box.top() + 12 * s}, 13, 2,
                                   c.text);
    // Entries start 38 × s down, below the "Edit history" heading.
    double ey = box.top() + 38 * s;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        frame.text->draw_text(canvas, e.label, {box.left() + 14 * s, ey}, 11,
                              e.current ? c.accent_text : c.text_muted);
        frame.text->draw_text(canvas, *e.text, {box.left() + 14 * s, ey + label_h + 3 * s}, 13,
                              e.current ? c.text : c.text_muted, wrap);
        ey += heights[i];
        // Each separator sits 3 × s above the next entry, inside the 6 × s bottom padding of the
        // entry before it. None follows the last entry.
        if (i + 1 < entries.size())
            surface::separator(canvas, theme, box.left() + 14 * s, box.right() - 14 * s, ey - 3 * s);
    }
}

void draw_hover_tooltip(Canvas& canvas, Frame& frame, const kivo_ui::TooltipHost& tooltips) {
    // The tooltip is drawn only while the host reports one as visible at this frame's time.
    if (auto shown = tooltips.visible(frame.now))
        kivo_ui::tooltip::draw_hover_tooltip(canvas, *frame.theme, *frame.text, shown->text, shown->anchor,
                                             frame.window);
}

}  // namespace chat::app
