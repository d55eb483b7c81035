// The draw pass of the main window: breakpoints and columns first, then every
// view in painting order, so that later views and their hit regions lie on top.
#include <fmt/format.h>

#include <algorithm>

#include "apps/chat/src/app/catalog.h"
#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/app/message_list.h"
#include "apps/chat/src/app/overlays.h"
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

void ChatApp::draw(Canvas& canvas, Frame& frame) {
    const kivo_ui::Theme& theme = *frame.theme;
    interface_scale = theme.interface_scale;
    double s = interface_scale;
    Breakpoints bp = breakpoints_for(frame.window.width, s);
    narrow = bp.narrow;
    compact = bp.compact;
    sidebar_slide.observe_breakpoint(narrow);
    right_slide.observe_breakpoint(compact);
    animating = animating || sidebar_slide.value != (sidebar_slide.target_visible(narrow) ? 1.0 : 0.0) ||
                right_slide.value != (right_slide.target_visible(compact) ? 1.0 : 0.0);

    ColumnLayout cols = layout_columns(frame.window, s, bp, sidebar_slide, right_slide);
    canvas.clear(theme.colors.window);

    Rect composer = composer_rect(frame, *this, cols.main);
    draw_conversation(canvas, frame, *this, cols.main, composer.top() - 6 * s);
    draw_composer(canvas, frame, *this, composer);

    if (cols.right_panel_shown) {
        if (compact) {
            canvas.fill_rect(frame.window, theme.colors.scrim.with_alpha(
                                               float(0.55 * right_slide.value * theme.colors.scrim_alpha)));
            frame.add_region(canvas, frame.window, std::string(target::dismiss));
        }
        draw_right_panel(canvas, frame, *this, cols.right_panel);
    }
    if (narrow && sidebar_slide.value > 0.001) {
        canvas.fill_rect(frame.window, theme.colors.scrim.with_alpha(
                                           float(0.55 * sidebar_slide.value * theme.colors.scrim_alpha)));
        frame.add_region(canvas, frame.window, std::string(target::dismiss));
    }
    if (cols.sidebar_shown) {
        draw_rail(canvas, frame, *this, cols.rail);
        draw_sidebar(canvas, frame, *this, cols.sidebar);
    }
    draw_navigation_button(canvas, frame, *this, cols.main);
    draw_menu_and_picker(canvas, frame, *this);
    if (history_popup) {
        frame.add_region(canvas, frame.window, std::string(target::dismiss));
        draw_history_popup(canvas, frame, *this);
    }
    attachments::draw_share_popup(canvas, frame, sharing, images(), composer, m_sharing_jobs->folder());
    draw_hover_tooltip(canvas, frame, *this);
    finish_frame(canvas, frame, *this, cols.main);
}

void draw_history_popup(Canvas& canvas, Frame& frame, const ChatApp& app) {
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    double s = theme.interface_scale;
    auto it = std::find_if(app.messages.begin(), app.messages.end(),
                           [&](const MessageInfo& m) { return m.id == app.history_popup->message; });
    if (it == app.messages.end()) return;
    struct Entry {
        std::string label;
        const std::string* text;
        bool current;
    };
    std::vector<Entry> entries;
    entries.push_back({fmt::format("Now · {}", time_of_day(it->time)), &it->text, true});
    for (const EditRecord& h : it->history)
        entries.push_back({fmt::format("Edited · {}", time_of_day(h.time)), &h.text, false});
    double wrap = 352 * s;
    double label_h = frame.text->line_height(11);
    std::vector<double> heights;
    double total = 44 * s;
    for (const Entry& e : entries) {
        double h = label_h + 3 * s + frame.text->measure(*e.text, 13, wrap).height + 6 * s;
        heights.push_back(h);
        total += h;
    }
    double w = 380 * s;
    const Rect& win = frame.window;
    double x = std::clamp(app.history_popup->anchor.x, win.left() + 8 * s,
                          std::max(win.left() + 8 * s, win.right() - 388 * s));
    double y = std::clamp(app.history_popup->anchor.y, win.top() + 8 * s,
                          std::max(win.top() + 8 * s, win.bottom() - total - 8 * s));
    Rect box{x, y, w, total};
    surface::shadow(canvas, theme, box, 14 * s);
    canvas.fill_rounded(box, 14 * s, c.sidebar);
    surface::edge_outline(canvas, theme, box, 14 * s);
    frame.add_region(canvas, box, target::with(target::message, it->id));
    frame.text->draw_text_weighted(canvas, "Edit history", {box.left() + 14 * s, box.top() + 12 * s}, 13, 2,
                                   c.text);
    double ey = box.top() + 38 * s;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        frame.text->draw_text(canvas, e.label, {box.left() + 14 * s, ey}, 11,
                              e.current ? c.accent_text : c.text_muted);
        frame.text->draw_text(canvas, *e.text, {box.left() + 14 * s, ey + label_h + 3 * s}, 13,
                              e.current ? c.text : c.text_muted, wrap);
        ey += heights[i];
        if (i + 1 < entries.size())
            surface::separator(canvas, theme, box.left() + 14 * s, box.right() - 14 * s, ey - 3 * s);
    }
}

std::string tooltip_text(const ChatApp& app, std::string_view id) {
    if (std::optional<std::string> label = icon_tooltip(app, id)) return *label;
    if (id == target::inbox) return "Inbox";
    if (id == target::current_context) {
        const WorkspaceInfo* ws = app.find_workspace(app.context_workspace);
        return ws ? ws->name : std::string();
    }
    if (id == target::toggle_navigation) return "Channels";
    if (target::after(id, target::add_reaction)) return "Add reaction";
    if (target::after(id, target::add_channel)) return "Create channel";
    if (id == target::call_mute) return t(app.call.muted ? "chat-call-unmute" : "chat-call-mute");
    if (id == target::call_deafen) return t(app.call.deafened ? "chat-call-undeafen" : "chat-call-deafen");
    return {};
}

void draw_hover_tooltip(Canvas& canvas, Frame& frame, ChatApp& app) {
    const kivo_ui::HitRegion* hit =
        frame.pointer ? kivo_ui::hit_test(frame.regions, *frame.pointer) : nullptr;
    std::string text = hit ? tooltip_text(app, hit->target) : std::string();
    if (text.empty()) {
        app.tooltips.clear();
        return;
    }
    app.tooltips.hover(hit->target, hit->rect, text, frame.now);
    if (auto shown = app.tooltips.visible(frame.now))
        kivo_ui::tooltip::draw_hover_tooltip(canvas, *frame.theme, *frame.text, shown->text, shown->anchor,
                                             frame.window);
}

}  // namespace chat::app
