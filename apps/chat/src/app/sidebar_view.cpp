#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "apps/chat/src/app/catalog.h"
#include "apps/chat/src/app/targets.h"
#include "apps/chat/src/app/text_fit.h"
#include "apps/chat/src/app/view_common.h"
#include "apps/chat/src/app/views.h"
#include "platform/ui/surface.h"

namespace chat::app {

namespace {

namespace surface = kivo_ui::surface;
using kivo_ui::Canvas;
using kivo_ui::Color;
using kivo_ui::Frame;
using kivo_ui::Rect;

constexpr Color white{1, 1, 1, 1};

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return out;
}

// Count badge from `right - text width - 22` to `right - 8`, centred on cy.
void draw_count_badge(Canvas& canvas, Frame& frame, std::uint32_t count, double right, double cy) {
    const kivo_ui::Theme& theme = *frame.theme;
    double s = theme.interface_scale;
    std::string text = fmt::format("{}", count);
    kivo_ui::TextSize ts = frame.text->measure(text, 11);
    double h = std::max(ts.height + 4 * s, 18 * s);
    Rect badge = Rect::from_ltrb(right - ts.width - 22 * s, cy - h / 2, right - 8 * s, cy + h / 2);
    canvas.fill_rounded(badge, h / 2, theme.colors.accent);
    frame.text->draw_text(canvas, text, {badge.center().x - ts.width / 2, cy - ts.height / 2}, 11, white);
}

// The inline rename field over a name whose text starts at (x, top).
void draw_rename_field(Canvas& canvas, Frame& frame, const RenameTarget& rename, double x, double top,
                       double right, double size) {
    const kivo_ui::Theme& theme = *frame.theme;
    double s = theme.interface_scale;
    Rect box = Rect::from_ltrb(x - 4 * s, top - 3 * s, right, top + 19 * s);
    canvas.fill_rounded(box, 5 * s, theme.colors.input_fill);
    canvas.stroke_rounded(box, 5 * s, 1.4 * s, theme.colors.focus);
    Rect field = Rect::from_ltrb(x, box.center().y - 8 * s, box.right() - 8 * s, box.center().y + 8 * s);
    canvas.push_clip(field);
    double w =
        text_at(canvas, frame, rename.text, field.left(), field.center().y, size, 0, theme.colors.text);
    // The caret sits after the text while the field has the focus.
    double caret = std::min(field.left() + w + 1 * s, field.right() - 1 * s);
    canvas.fill_rect({caret, field.top() + 1 * s, 1.2 * s, field.height - 2 * s}, theme.colors.focus);
    canvas.pop_clip();
    frame.add_region(canvas, box, std::string(target::rename));
}

std::string people_noun(std::size_t count, bool agents) {
    if (agents) return count == 1 ? "collaborator" : "collaborators";
    return count == 1 ? "person" : "people";
}

double draw_identity_bar(Canvas& canvas, Frame& frame, const ChatState& state, const Rect& sidebar) {
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    const kivo_ui::Metrics& m = theme.metrics;
    double s = theme.interface_scale;
    double h = std::max(frame.text->line_height(13) + frame.text->line_height(11) + 2 * m.gap, 56 * s);
    Rect bar = Rect::from_ltrb(sidebar.left(), sidebar.bottom() - h, sidebar.right(), sidebar.bottom());
    canvas.fill_rect(bar, c.lift(0.2));
    surface::separator(canvas, theme, bar.left(), bar.right(), bar.top());

    double r = 16 * std::max(s, 1.0);
    double cy = bar.center().y;
    const PersonInfo* me = state.find_person(state.local_user);
    Color avatar_fill = c.palette_color(me ? static_cast<size_t>(me->color_idx) : 0);
    draw_avatar(canvas, frame, {bar.left() + m.inset + r, cy}, r, avatar_fill, state.local_initials,
                PersonStatus::Online, c.lift(0.2));

    // Mute and deafen toggles during a call, from the right edge inward.
    double right = bar.right() - 10 * s;
    if (state.call.in_call) {
        struct Toggle {
            std::string_view glyph;
            bool on;
            std::string_view id;
        };
        Toggle toggles[2] = {{state.call.deafened ? "🔕" : "🎧", state.call.deafened, target::call_deafen},
                             {state.call.muted ? "🔇" : "🎤", state.call.muted, target::call_mute}};
        for (const Toggle& t : toggles) {
            double w = std::max(text_width(frame, t.glyph, 14) + 2 * m.pad_v, 32 * s);
            Rect b{right - w, cy - 16 * s, w, 32 * s};
            if (t.on)
                canvas.fill_rounded(b, 8 * s, c.danger);
            else
                surface::card(canvas, theme, b, 8 * s, 0.72);
            double gw = text_width(frame, t.glyph, 14);
            text_at(canvas, frame, t.glyph, b.center().x - gw / 2, cy, 14, 0, c.text);
            frame.add_region(canvas, b, std::string(t.id));
            right = b.left() - 6 * s;
        }
    }
    double x = bar.left() + m.inset + 2 * r + m.gap;
    double name_h = frame.text->line_height(13);
    double status_h = frame.text->line_height(11);
    double top = cy - (name_h + status_h) / 2;
    double room = right - x - 4 * s;
    frame.text->draw_text_weighted(canvas, fit_ellipsis(*frame.text, state.local_name, 13, 2, room), {x, top},
                                   13, 2, c.text);
    std::string status = t(state.call.in_call ? "chat-identity-in-voice" : "chat-identity-available");
    frame.text->draw_text(canvas, fit_ellipsis(*frame.text, status, 11, 0, room), {x, top + name_h}, 11,
                          c.text_muted);
    return bar.top();
}

struct ChannelRowsContext {
    Canvas& canvas;
    Frame& frame;
    const ChatState& state;
    const Rect& sidebar;
};

double draw_channel_row(ChannelRowsContext& ctx, const ChannelRow& row, double y) {
    Canvas& canvas = ctx.canvas;
    Frame& frame = ctx.frame;
    const ChatState& state = ctx.state;
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    const kivo_ui::Metrics& m = theme.metrics;
    double s = theme.interface_scale;
    bool voice = row.info.kind == ChannelKind::Voice;
    double h = std::max(2 * m.pad_v + frame.text->line_height(14), 32 * s);
    Rect full = Rect::from_ltrb(ctx.sidebar.left() + 8 * s, y, ctx.sidebar.right() - 8 * s, y + h);

    // A row being swiped slides left over a red strip holding the bin.
    double shift = 0;
    if (state.swipe && state.swipe->in_sidebar && state.swipe->channel == row.info.id)
        shift = state.swipe->offset();
    if (shift > 1) {
        canvas.fill_rounded(full, 8 * s, c.danger.alpha_scaled(0.9f));
        double w = text_width(frame, "🗑", 14);
        text_at(canvas, frame, "🗑", full.right() - 30 * s - w / 2, full.center().y, 14, 0, c.on_danger);
    }
    Rect r = full.translated(-shift, 0);
    if (shift > 1) canvas.fill_rounded(r, 8 * s, c.sidebar);

    bool selected = !voice && row.info.id == state.current_channel;
    if (selected) {
        canvas.fill_rounded(r, 8 * s, c.selection);
        canvas.fill_rounded({r.left(), r.center().y - 10 * s, 4 * s, 20 * s}, 2 * s, c.accent);
    }
    std::string_view glyph = voice ? "🔊" : "#";
    double gw = text_width(frame, glyph, 14);
    // On the selection fill the muted glyph would all but vanish.
    Color glyph_colour = selected ? contrast_fix(c.text_muted, c.selection, 3.0) : c.text_muted;
    text_at(canvas, frame, glyph, r.left() + 10 * s - gw / 2 + 4 * s, r.center().y, 14, 0, glyph_colour);

    auto participants = state.voice.find(row.info.id);
    bool live = voice && participants != state.voice.end() && !participants->second.empty();
    double right = r.right();
    double name_end = right - 8 * s;
    if (live) {
        canvas.fill_circle({right - 16 * s, r.center().y}, 4 * s, c.success);
        name_end = right - 28 * s;
    } else if (row.unread > 0) {
        std::string count = fmt::format("{}", row.unread);
        name_end = right - text_width(frame, count, 11) - 26 * s;
        draw_count_badge(canvas, frame, row.unread, right, r.center().y);
    }
    double name_x = r.left() + 32 * s;
    bool renaming = state.rename_target && state.rename_target->kind == RenameKind::Channel &&
                    state.rename_target->id == row.info.id;
    if (renaming) {
        double top = r.center().y - frame.text->line_height(14) / 2;
        draw_rename_field(canvas, frame, *state.rename_target, name_x, top, r.right() - 4 * s, 13);
    } else {
        Color name_colour = selected         ? contrast_fix(c.text, c.selection, 4.5)
                            : row.unread > 0 ? c.text
                                             : c.text_muted;
        int weight = row.unread > 0 ? 2 : 0;
        text_at(canvas, frame, fit_ellipsis(*frame.text, row.info.name, 14, weight, name_end - name_x),
                name_x, r.center().y, 14, weight, name_colour);
    }
    frame.add_region(canvas, full,
                     target::with(voice ? target::voice_channel : target::channel, row.info.id));
    double bottom = y + h;

    if (!voice || participants == state.voice.end()) return bottom;
    for (const CallParticipant& p : participants->second) {
        const PersonInfo* person = state.find_person(p.user);
        if (!person) continue;
        double line = std::max(2 * m.pad_v + frame.text->line_height(12), 24 * s) + 2 * s;
        double cy = bottom + line / 2;
        kivo_ui::Point centre{ctx.sidebar.left() + 47 * s, cy};
        if (p.talking && !p.muted) canvas.stroke_circle(centre, 11.5 * s, 2 * s, c.success);
        draw_person_avatar(canvas, frame, person, centre, 9 * s, c.sidebar, false);
        double x = centre.x + 18 * s;
        double room = ctx.sidebar.right() - x - 60 * s + 18 * s;
        text_at(canvas, frame, fit_ellipsis(*frame.text, person->name, 12, 0, room), x, cy, 12, 0,
                p.muted ? c.text_muted : c.text);
        std::string_view trailing = p.muted ? "🔇" : p.deafened ? "🎧" : "";
        if (!trailing.empty()) {
            double w = text_width(frame, trailing, 11);
            text_at(canvas, frame, trailing, ctx.sidebar.right() - 18 * s - w, cy, 11, 0,
                    p.muted ? c.danger : c.text_muted);
        }
        bottom += line;
    }
    return bottom;
}

void draw_workspace_mode(Canvas& canvas, Frame& frame, const ChatState& state, const Rect& sidebar,
                         double limit) {
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    const kivo_ui::Metrics& m = theme.metrics;
    double s = theme.interface_scale;
    const WorkspaceInfo* ws = state.find_workspace(state.current_workspace);
    std::string ws_name = ws ? ws->name : std::string();

    // Title, and the presence chip beside it or, when it does not fit, below.
    double left = sidebar.left() + m.inset;
    double right = sidebar.right() - m.inset;
    double title_cy = sidebar.top() + 26 * s;
    std::string title = fmt::format("{} channels", ws_name);
    double title_w = text_width(frame, title, m.title_size / s, 2);
    double y = sidebar.top() + 52 * s;
    if (state.local_user_in_workspace()) {
        std::size_t online = 0;
        bool agents = false;
        for (const PersonInfo& p : state.workspace_people) {
            online += p.status == PersonStatus::Online;
            agents = agents || p.agent;
        }
        std::string chip_text = fmt::format("{} {} online", online, people_noun(online, agents));
        kivo_ui::TextSize ts = frame.text->measure(chip_text, 10.5);
        double chip_w = ts.width + 2 * m.pad_h + 12 * s;
        double chip_h = ts.height + 8 * s;
        bool beside = right - (left + title_w + m.gap) >= std::max(72 * s, chip_w);
        Rect chip;
        if (beside) {
            chip = {right - chip_w, title_cy - chip_h / 2, chip_w, chip_h};
        } else {
            chip = {left, title_cy + 14 * s, std::min(chip_w, right - left), chip_h};
            y = chip.bottom() + 10 * s;
        }
        surface::card(canvas, theme, chip, 9 * s, 0.72);
        canvas.fill_circle({chip.left() + m.pad_h + 3 * s, chip.center().y}, 3.5 * s, c.success);
        double tx = chip.left() + m.pad_h + 12 * s;
        text_at(canvas, frame, fit_ellipsis(*frame.text, chip_text, 10.5, 0, chip.right() - m.pad_h - tx), tx,
                chip.center().y, 10.5, 0, c.text_muted);
        double title_room = beside ? chip.left() - m.gap - left : right - left;
        text_at(canvas, frame, fit_ellipsis(*frame.text, title, m.title_size / s, 2, title_room), left,
                title_cy, m.title_size / s, 2, c.text);
    } else {
        text_at(canvas, frame, fit_ellipsis(*frame.text, title, m.title_size / s, 2, right - left), left,
                title_cy, m.title_size / s, 2, c.text);
    }
    // The sync indicator under the workspace name: connected peers, or
    // "offline". Only a window that syncs has one, so a window used alone
    // draws as it always did.
    if (state.sync_status) {
        double row_cy = y + 8 * s;
        bool connected = *state.sync_status != "offline";
        canvas.fill_circle({left + 3.5 * s, row_cy}, 3.5 * s, connected ? c.success : c.text_muted);
        double tx = left + 13 * s;
        text_at(canvas, frame, fit_ellipsis(*frame.text, *state.sync_status, 10.5, 0, right - tx), tx, row_cy,
                10.5, 0, c.text_muted);
        y += 20 * s;
    }
    surface::separator(canvas, theme, sidebar.left() + 12 * s, sidebar.right() - 12 * s, y);

    // The add-category chip.
    std::string add = t("chat-sidebar-add-category");
    kivo_ui::TextSize add_ts = frame.text->measure(add, 11);
    Rect add_chip{left, y + 6 * s, std::max(2 * m.pad_h + add_ts.width, 106 * s),
                  std::max(2 * m.pad_v + add_ts.height, 22 * s)};
    surface::card(canvas, theme, add_chip, 7 * s, 0.35);
    frame.text->draw_text(canvas, add,
                          {add_chip.center().x - add_ts.width / 2, add_chip.center().y - add_ts.height / 2},
                          11, c.text_muted);
    frame.add_region(canvas, add_chip, target::with(target::add_category, state.current_workspace));
    y = add_chip.bottom() + 10 * s;

    // Categories and their channels, until the identity bar.
    std::vector<const CategoryInfo*> cats;
    for (const CategoryInfo& cat : state.categories)
        if (cat.workspace == state.current_workspace) cats.push_back(&cat);
    std::stable_sort(cats.begin(), cats.end(),
                     [](const CategoryInfo* a, const CategoryInfo* b) { return a->order < b->order; });
    ChannelRowsContext rows{canvas, frame, state, sidebar};
    canvas.push_clip(Rect::from_ltrb(sidebar.left(), sidebar.top(), sidebar.right(), limit));
    for (const CategoryInfo* cat : cats) {
        if (y > limit) break;
        double h = std::max(2 * m.pad_v + frame.text->line_height(10.5, 2), 24 * s);
        Rect header = Rect::from_ltrb(sidebar.left() + 8 * s, y, sidebar.right() - 8 * s, y + h);
        double cy = header.center().y;
        text_at(canvas, frame, cat->collapsed ? "▸" : "▾", header.left() + 8 * s, cy, 10, 0, c.text_muted);
        Rect plus{header.right() - h, header.top(), h, h};
        double name_x = header.left() + 24 * s;
        if (state.rename_target && state.rename_target->kind == RenameKind::Category &&
            state.rename_target->id == cat->id) {
            double top = cy - frame.text->line_height(10.5, 2) / 2;
            draw_rename_field(canvas, frame, *state.rename_target, name_x, top, plus.left() - 4 * s, 13);
        } else {
            double room = std::max(plus.left() - 4 * s - name_x, 20 * s);
            text_at(canvas, frame, fit_ellipsis(*frame.text, upper(cat->name), 10.5, 2, room), name_x, cy,
                    10.5, 2, c.text_muted);
        }
        double pw = text_width(frame, "+", 16);
        text_at(canvas, frame, "+", plus.center().x - pw / 2, cy, 16, 0, c.text_muted);
        frame.add_region(canvas, Rect::from_ltrb(header.left(), header.top(), plus.left(), header.bottom()),
                         target::with(target::category_toggle, cat->id));
        frame.add_region(canvas, plus,
                         target::with(target::add_channel, state.current_workspace + ":" + cat->id));
        y = header.bottom();
        if (!cat->collapsed) {
            std::vector<const ChannelRow*> list;
            for (const ChannelRow& row : state.channels)
                if (row.info.workspace == state.current_workspace && row.info.category == cat->id &&
                    !row.info.archived)
                    list.push_back(&row);
            std::stable_sort(list.begin(), list.end(), [](const ChannelRow* a, const ChannelRow* b) {
                return a->info.order < b->info.order;
            });
            for (const ChannelRow* row : list) {
                if (y > limit) break;
                y = draw_channel_row(rows, *row, y);
            }
        }
        y += 6 * s;
    }
    canvas.pop_clip();
}

void draw_inbox_mode(Canvas& canvas, Frame& frame, const ChatState& state, const Rect& sidebar,
                     double limit) {
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    const kivo_ui::Metrics& m = theme.metrics;
    double s = theme.interface_scale;
    double left = sidebar.left() + 16 * s;
    double room = sidebar.right() - 12 * s - left;
    frame.text->draw_text_weighted(canvas, fit_ellipsis(*frame.text, "Inbox", 17, 3, room),
                                   {left, sidebar.top() + 13 * s}, 17, 3, c.text);
    frame.text->draw_text(canvas,
                          fit_ellipsis(*frame.text, "Conversations across Kivo workspaces", 10.5, 0, room),
                          {left, sidebar.top() + 36 * s}, 10.5, c.text_muted);
    surface::separator(canvas, theme, sidebar.left() + 12 * s, sidebar.right() - 12 * s,
                       sidebar.top() + 58 * s);

    std::vector<const WorkspaceInfo*> spaces;
    for (const WorkspaceInfo& w : state.workspaces) spaces.push_back(&w);
    std::stable_sort(spaces.begin(), spaces.end(),
                     [](const WorkspaceInfo* a, const WorkspaceInfo* b) { return a->name < b->name; });
    double y = sidebar.top() + 68 * s;
    canvas.push_clip(Rect::from_ltrb(sidebar.left(), sidebar.top(), sidebar.right(), limit));
    for (const WorkspaceInfo* ws : spaces) {
        std::vector<const ChannelRow*> list;
        for (const ChannelRow& row : state.channels)
            if (row.info.workspace == ws->id && row.info.kind == ChannelKind::Text && !row.info.archived)
                list.push_back(&row);
        if (list.empty()) continue;
        if (y > limit) break;
        std::stable_sort(list.begin(), list.end(), [](const ChannelRow* a, const ChannelRow* b) {
            if (a->unread != b->unread) return a->unread > b->unread;
            return a->info.order < b->info.order;
        });
        double hh = std::max(frame.text->line_height(10, 2) + 2 * m.pad_v, 22 * s);
        text_at(canvas, frame, fit_ellipsis(*frame.text, upper(ws->name), 10, 2, room), left, y + hh / 2, 10,
                2, c.text_muted.alpha_scaled(0.78f));
        y += hh;
        for (const ChannelRow* row : list) {
            double h = std::max(frame.text->line_height(13.5) + 2 * m.pad_h, 36 * s);
            Rect r = Rect::from_ltrb(sidebar.left() + 8 * s, y, sidebar.right() - 8 * s, y + h);
            bool selected = row->info.id == state.current_channel;
            if (selected) {
                canvas.fill_rounded(r, 8 * s, c.accent.alpha_scaled(0.22f));
                canvas.fill_rounded({r.left(), r.center().y - 10 * s, 4 * s, 20 * s}, 2 * s, c.accent);
            }
            text_at(canvas, frame, "#", r.left() + 10 * s, r.center().y, 14, 0, c.text_muted);
            double name_end = r.right() - 8 * s;
            if (row->unread > 0) {
                name_end = r.right() - text_width(frame, fmt::format("{}", row->unread), 11) - 26 * s;
                draw_count_badge(canvas, frame, row->unread, r.right(), r.center().y);
            }
            int weight = row->unread > 0 ? 2 : 0;
            double name_x = r.left() + 30 * s;
            text_at(canvas, frame, fit_ellipsis(*frame.text, row->info.name, 13.5, weight, name_end - name_x),
                    name_x, r.center().y, 13.5, weight, row->unread > 0 || selected ? c.text : c.text_muted);
            frame.add_region(canvas, r, target::with(target::channel, row->info.id));
            y += h + 2 * s;
        }
    }
    canvas.pop_clip();
}

}  // namespace

void draw_sidebar(Canvas& canvas, Frame& frame, const ChatState& state, const FrameLayout& layout,
                  const Rect& sidebar) {
    (void)layout;
    const kivo_ui::Theme& theme = *frame.theme;
    canvas.fill_rect(sidebar, theme.colors.sidebar);
    kivo_ui::chrome::shell::panel_border(canvas, theme, sidebar, kivo_ui::chrome::shell::Edge::Right);
    double limit = sidebar.bottom();
    if (state.local_user_in_workspace() || state.call.in_call)
        limit = draw_identity_bar(canvas, frame, state, sidebar);
    if (state.inbox_mode)
        draw_inbox_mode(canvas, frame, state, sidebar, limit);
    else
        draw_workspace_mode(canvas, frame, state, sidebar, limit);
}

}  // namespace chat::app
