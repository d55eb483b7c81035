/*
 * Runs the search palette. Opening installs the app's search provider and queries the empty field;
 * closing drops the provider and the loaded hits. PaletteState holds the hits, the selection, the
 * scroll and the cursor for the next page. run_palette_query restarts from the first page, while
 * load_more_if_needed appends pages as the selection or the scroll nears the loaded end.
 * palette_event answers every event Handled and sends keys other than the navigation ones to the
 * query field. draw_search_palette paints the scrim, panel, field and visible rows, and registers
 * the regions that PointerDown resolves.
 */
#include "apps/chat/src/app/search_palette.h"

#include <algorithm>

#include "apps/chat/src/actions/operation_handler.h"
#include "apps/chat/src/actions/resource_tree.h"
#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/app/targets.h"
#include "apps/chat/src/app/text_fit.h"
#include "apps/chat/src/app/view_common.h"
#include "apps/chat/src/doc/search_catalog.h"
#include "platform/ui/surface.h"

namespace chat::app {

namespace {

using kivo_ui::Event;
using kivo_ui::EventKind;
using kivo_ui::EventResult;
using kivo_ui::Key;
using kivo_ui::Rect;

// The provider answers pages of the catalog's default size.
static_assert(palette_page_size == kivo_search::SearchCatalog::default_page_size);

// Target prefixes for the palette's regions; a hit row's id is k_hit followed by its index into
// hits.
constexpr std::string_view k_dismiss = target::search_dismiss;
constexpr std::string_view k_query = target::search_query;
constexpr std::string_view k_hit = target::search_hit;

// Clamps index to the last hit, then scrolls only as far as needed to show the whole row. At scale
// 1 rows are 52 tall: selecting index 10 in a 448-tall list scrolled to 0 puts its top at 520, and
// because 520 + 52 > 448, scroll becomes 124. An empty hit list changes nothing.
void select(ChatApp& app, std::size_t index) {
    PaletteState& p = app.state().palette;
    const PaletteLayout& geometry = app.frame_layout().palette;
    double row_height = geometry.row_height;
    double list_height = geometry.list.height;
    if (p.hits.empty()) return;
    p.selected = std::min(index, p.hits.size() - 1);
    // Keep the selected row in view.
    double top = double(p.selected) * row_height;
    if (top < p.scroll) p.scroll = top;
    // A list of zero height skips the bottom check; otherwise the scroll would move past the
    // selected row.
    if (list_height > 0 && top + row_height > p.scroll + list_height)
        p.scroll = top + row_height - list_height;
    // A new selection may come near the loaded end, so another page may be requested.
    load_more_if_needed(app);
}

}  // namespace

// Clears and focuses the query field and installs the search provider, then queries the empty text
// from the first page.
void open_palette(ChatApp& app) {
    PaletteState& p = app.state().palette;
    kivo_ui::TextInput& query = app.fields().query;
    p.open = true;
    query.set_text("");
    query.set_placeholder("Search workspaces, conversations, messages and people");
    query.set_multiline(false);
    query.set_focused(true);
    app.services().search = app.search_provider();
    run_palette_query(app);
}

// Without a provider, later run_palette_query and load_more_if_needed calls do nothing until the
// palette opens again. Selection and scroll are left as they are; run_palette_query resets them on
// the next open.
void close_palette(ChatApp& app) {
    PaletteState& p = app.state().palette;
    p.open = false;
    app.services().search.reset();
    p.hits.clear();
    p.next.reset();
    p.total = 0;
}

// Resets hits, cursor, selection, scroll and total before the provider check, so a missing
// provider leaves the palette empty instead of showing old hits. The first page is asked for with
// no cursor.
void run_palette_query(ChatApp& app) {
    PaletteState& p = app.state().palette;
    const ChatSearchProvider* search = app.services().search.get();
    p.hits.clear();
    p.next.reset();
    p.selected = 0;
    p.scroll = 0;
    p.total = 0;
    if (!search) return;
    kivo_search::SearchPage page = search->query_page(app.fields().query.text(), std::nullopt);
    p.hits = std::move(page.hits);
    p.next = page.next;
    p.total = page.total;
}

// Fetches at most one page per call, and only while a next cursor exists. Near the end means
// within half a page (10 rows) of the loaded count, measured by the selection or by the last row
// in view. With 20 hits loaded, 52-tall rows and a 448-tall list, seen_rows is about 8.6 at scroll
// 0, so a page is fetched only once the selection reaches row 10 or the scroll reaches 72.
void load_more_if_needed(ChatApp& app) {
    PaletteState& p = app.state().palette;
    const ChatSearchProvider* search = app.services().search.get();
    const PaletteLayout& geometry = app.frame_layout().palette;
    if (!search || !p.next) return;
    double loaded_rows = double(p.hits.size());
    double seen_rows = geometry.row_height > 0 ? (p.scroll + geometry.list.height) / geometry.row_height : 0;
    bool near_end = double(p.selected) + double(palette_page_size) / 2 >= loaded_rows ||
                    seen_rows + double(palette_page_size) / 2 >= loaded_rows;
    if (!near_end) return;
    kivo_search::SearchPage page = search->query_page(app.fields().query.text(), p.next);
    // A restarted page replaces what was loaded instead of being appended to it.
    if (page.restarted) p.hits.clear();
    for (kivo_search::SearchHit& hit : page.hits) p.hits.push_back(std::move(hit));
    p.next = page.next;
    p.total = page.total;
}

kivo::Status open_palette_hit(ChatApp& app, std::size_t index) {
    PaletteState& p = app.state().palette;
    // An index out of range fails before the palette closes; every later failure happens after it
    // has closed.
    if (index >= p.hits.size()) return kivo::fail("no such result");
    // The address is copied out before close_palette clears hits, since reading it afterwards
    // would find nothing.
    std::optional<kivo_actions::ActionAddress> address = p.hits[index].result.action;
    close_palette(app);
    if (!address) return kivo::fail("result has no action");
    // The hit's resource is looked up again in the current document, so a result removed since the
    // search fails here.
    std::optional<kivo_actions::Resource> resource = search_hit_resource(app.document(), address->resource);
    if (!resource) return kivo::fail("result no longer exists");
    const kivo_actions::ActionSpec* spec = resource->action(address->action);
    // Only an action spec that yields a fixed encoded action is performed; anything else fails
    // with the message below.
    std::optional<kivo_actions::EncodedAction> encoded = spec ? spec->fixed_action() : std::nullopt;
    if (!encoded) return kivo::fail("result has no open action");

    return app.perform_operation(*encoded);
}

EventResult palette_event(ChatApp& app, const Event& event, kivo_ui::EventContext& ctx) {
    PaletteState& p = app.state().palette;
    kivo_ui::TextInput& query = app.fields().query;
    // Uses the context's clipboard when there is one, else the app's own.
    kivo_ui::Clipboard& clipboard = ctx.clipboard ? *ctx.clipboard : app.services().own_clipboard;
    switch (event.kind) {
        case EventKind::KeyDown:
            if (event.key == Key::Escape) {
                close_palette(app);
                return EventResult::Handled;
            }
            if (event.key == Key::Down) {
                select(app, p.selected + 1);
                return EventResult::Handled;
            }
            if (event.key == Key::Up) {
                // Up at index 0 stays on 0.
                select(app, p.selected > 0 ? p.selected - 1 : 0);
                return EventResult::Handled;
            }
            if (event.key == Key::Enter) {
                // Enter with no hits does nothing, and a failure to open is discarded.
                if (!p.hits.empty()) (void)open_palette_hit(app, p.selected);
                return EventResult::Handled;
            }
            // Any other key falls through to the query field.
            [[fallthrough]];
        case EventKind::TextInput:
        case EventKind::TextEditing:
            if (query.handle_event(event, clipboard) == kivo_ui::TextInputResult::Changed) {
                // Each change reruns the query from the first page, dropping the loaded pages and
                // resetting the selection.
                query.take_dirty();
                run_palette_query(app);
            }
            return EventResult::Handled;
        case EventKind::Wheel:
            // A positive wheel_y lowers scroll by that many rows, floored at 0; no upper bound is
            // applied here.
            p.scroll = std::max(0.0, p.scroll - event.wheel_y * app.frame_layout().palette.row_height);
            load_more_if_needed(app);
            return EventResult::Handled;
        case EventKind::PointerDown: {
            // Other buttons, and presses without hit regions, are swallowed.
            if (event.button != kivo_ui::MouseButton::Primary || !ctx.regions) return EventResult::Handled;
            const kivo_ui::HitRegion* hit = kivo_ui::hit_test(*ctx.regions, event.position);
            if (!hit) return EventResult::Handled;
            std::optional<Target> target = parse_target(hit->target);
            if (!target) return EventResult::Handled;
            // A press in the field goes to the text input, the scrim closes the palette, and a row
            // opens the hit at the index parsed from its id.
            if (std::holds_alternative<target::SearchQuery>(*target))
                query.handle_event(event, clipboard);
            else if (std::holds_alternative<target::SearchDismiss>(*target))
                close_palette(app);
            else if (const auto* row = std::get_if<target::SearchHit>(&*target))
                (void)open_palette_hit(app, row->index);
            return EventResult::Handled;
        }
        default:
            // Every remaining event kind is also swallowed, so nothing behind the open palette
            // receives events.
            return EventResult::Handled;
    }
}

// At 1280 × 800 and scale 1, with the window at the origin, the panel is 640 × 520 at 320, 64 and
// the field box is 616 × 44 at 332, 76. The list runs from 128 to 576, so it is 448 tall, and rows
// are 52. Smaller windows shrink the panel to 32 less than the window width and 96 less than its
// height.
PaletteLayout layout_palette(kivo_ui::TextRenderer& text, const Rect& win, double s) {
    PaletteLayout out;
    double w = std::min(640 * s, win.width - 32 * s);
    double h = std::min(520 * s, win.height - 96 * s);
    out.panel = {win.center().x - w / 2, win.top() + 64 * s, w, h};
    out.field_box = {out.panel.left() + 12 * s, out.panel.top() + 12 * s, out.panel.width - 24 * s, 44 * s};
    double line_h = text.line_height(15);
    // The text area is one 15-point line tall, centred vertically in the box, with 12 of padding
    // on each side.
    out.field = Rect::from_ltrb(out.field_box.left() + 12 * s, out.field_box.center().y - line_h / 2,
                                out.field_box.right() - 12 * s, out.field_box.center().y + line_h / 2);
    out.list = Rect::from_ltrb(out.panel.left(), out.field_box.bottom() + 8 * s, out.panel.right(),
                               out.panel.bottom() - 8 * s);
    out.row_height = 52 * s;
    return out;
}

// The largest scroll puts the last row at the list's bottom: 30 hits of 52 in a 448 list allow at
// most 1112. Fewer hits than fill the list give 0.
double clamp_palette_scroll(const PaletteState& p, const PaletteLayout& layout) {
    double max_scroll = std::max(0.0, double(p.hits.size()) * layout.row_height - layout.list.height);
    return std::clamp(p.scroll, 0.0, max_scroll);
}

void draw_search_palette(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const ChatState& state,
                         const FrameLayout& layout, const kivo_ui::TextInput& query) {
    const PaletteState& p = state.palette;
    if (!p.open) return;
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    const PaletteLayout& geometry = layout.palette;
    double s = theme.interface_scale;
    const Rect& win = frame.window;
    // The scrim covers the whole window and is registered as the dismiss region before any of the
    // panel's regions, which lie inside it.
    canvas.fill_rect(win, c.scrim.with_alpha(float(0.55 * c.scrim_alpha)));
    frame.add_region(canvas, win, std::string(k_dismiss));

    const Rect& panel = geometry.panel;
    kivo_ui::surface::shadow(canvas, theme, panel, 14 * s);
    canvas.fill_rounded(panel, 14 * s, c.sidebar);
    kivo_ui::surface::edge_outline(canvas, theme, panel, 14 * s);
    frame.add_region(canvas, panel, std::string(target::control) + "search-panel");

    const Rect& field_box = geometry.field_box;
    canvas.fill_rounded(field_box, 10 * s, c.input_fill);
    canvas.stroke_rounded(field_box, 10 * s, 1.6 * s, c.focus);
    query.draw(canvas, theme);
    frame.add_region(canvas, field_box, std::string(k_query));

    const Rect& list = geometry.list;
    double row_height = geometry.row_height;
    if (p.hits.empty()) {
        // With no hits, the message depends on whether anything was typed, and no rows or clip are
        // drawn.
        std::string_view empty = query.text().empty() ? "Type to search" : "No results";
        frame.text->draw_text_centered(canvas, empty, {list.center().x, list.top() + 40 * s}, 13, 0,
                                       c.text_muted);
        return;
    }
    canvas.push_clip(list);
    // Row i's top is list.top + i × row_height − scroll.
    double y = list.top() - p.scroll;
    for (std::size_t i = 0; i < p.hits.size(); ++i, y += row_height) {
        // Rows wholly above the list are skipped, and the loop ends at the first row that starts
        // below it, so only visible rows get regions.
        if (y + row_height < list.top()) continue;
        if (y > list.bottom()) break;
        const kivo_search::SearchResult& r = p.hits[i].result;
        Rect row{panel.left() + 8 * s, y, panel.width - 16 * s, row_height};
        std::string id = std::string(k_hit) + std::to_string(i);
        // A group's name heads its first row.
        bool first_of_group = i == 0 || p.hits[i - 1].result.group != r.group;
        // The selected row's highlight takes precedence over the hover highlight.
        if (i == p.selected)
            canvas.fill_rounded(row, 8 * s, c.selection.alpha_scaled(0.35f));
        else if (state.is_hovered(id))
            canvas.fill_rounded(row, 8 * s, c.lift(0.45));
        double text_x = row.left() + 12 * s;
        // The badge is the label's text width plus 14 of padding; no label means no badge and a
        // wider title.
        double badge_w = r.kind_label.empty() ? 0 : text_width(frame, r.kind_label, 10.5) + 14 * s;
        // Title and subtitle share the width left after 12 of padding on each side, the badge and
        // an 8 gap, and are ellipsized to fit it.
        double text_w = row.width - 24 * s - badge_w - 8 * s;
        if (first_of_group)
            frame.text->draw_text(canvas, r.group,
                                  {row.right() - 12 * s - text_width(frame, r.group, 10.5), y + 4 * s}, 10.5,
                                  c.text_muted);
        frame.text->draw_text(canvas, fit_ellipsis(*frame.text, r.title, 14, 0, text_w), {text_x, y + 8 * s},
                              14, c.text);
        if (!r.subtitle.empty())
            frame.text->draw_text(canvas, fit_ellipsis(*frame.text, r.subtitle, 11.5, 0, text_w),
                                  {text_x, y + 28 * s}, 11.5, c.text_muted);
        if (badge_w > 0) {
            Rect badge{row.right() - 12 * s - badge_w, y + 24 * s, badge_w, 20 * s};
            canvas.fill_rounded(badge, 10 * s, c.lift(0.6));
            frame.text->draw_text_centered(canvas, r.kind_label, badge.center(), 10.5, 0, c.text_muted);
        }
        frame.add_region(canvas, row, std::move(id));
    }
    canvas.pop_clip();
}

}  // namespace chat::app
