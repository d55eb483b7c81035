/*
 * Computes where every piece of the sidebar sits for one frame from the chat state and text
 * measurements, without drawing anything. layout_sidebar bundles the state, text renderer,
 * metrics, interface scale and sidebar rect into a Ctx. When the local user is in the workspace or
 * in a call, it places the identity bar first, so that the bar's top becomes the limit for every
 * line above it. It then fills `lines` top to bottom through either inbox_mode or workspace_mode;
 * workspace_mode calls channel_lines for each channel row and its voice participants. Both modes
 * check the limit only before adding a header or row, so the last line may cross the limit and is
 * cut by the view's clip. The rename field is recorded by whichever channel row or category header
 * matches `rename_target`.
 */
#include "apps/chat/src/app/sidebar_layout.h"

#include <fmt/format.h>

#include <algorithm>

#include "apps/chat/src/app/catalog.h"
#include "apps/chat/src/app/chat_state.h"

namespace chat::app {

namespace {

using kivo_ui::Rect;

// References to the inputs of one layout_sidebar call; it must not outlive those arguments. `s` is
// the theme's interface scale, and every fixed pixel size below is multiplied by it.
struct Ctx {
    const ChatState& state;
    kivo_ui::TextRenderer& text;
    const kivo_ui::Metrics& m;
    double s;
    const Rect& sidebar;
};

// Uses the singular only for exactly one; the agent nouns apply as soon as the caller reports any
// agent.
std::string people_noun(std::size_t count, bool agents) {
    if (agents) return count == 1 ? "collaborator" : "collaborators";
    return count == 1 ? "person" : "people";
}

// Weight 0 is the regular weight; the view measures and draws with the same size and weight, so
// widths agree between the layout and the drawing.
double width_of(Ctx& c, std::string_view text, double size, int weight = 0) {
    return c.text.measure_weighted(text, size, weight).width;
}

// The box of the inline rename field over a name whose text starts at
// (x, top) and may run to `right`; the field keeps 8 clear of the box's
// right edge and is 16 tall.
RenameFieldLayout rename_field(double x, double top, double right, double s) {
    Rect box = Rect::from_ltrb(x - 4 * s, top - 3 * s, right, top + 19 * s);
    // Example at s = 1, top = 100: the box runs from 97 to 119 with its centre at 108, so the
    // field runs from 100 to 116 and starts exactly at the name's x.
    Rect field = Rect::from_ltrb(x, box.center().y - 8 * s, box.right() - 8 * s, box.center().y + 8 * s);
    return {box, field};
}

IdentityBarLayout identity_bar(Ctx& c) {
    const ChatState& state = c.state;
    double s = c.s;
    // The bar fits the 13 name line, the 11 status line and two gaps, and is never shorter than
    // 56*s.
    double h = std::max(c.text.line_height(13) + c.text.line_height(11) + 2 * c.m.gap, 56 * s);
    IdentityBarLayout out;
    out.bar =
        Rect::from_ltrb(c.sidebar.left(), c.sidebar.bottom() - h, c.sidebar.right(), c.sidebar.bottom());
    // The radius does not shrink below 16 when the scale is under 1.
    out.avatar_radius = 16 * std::max(s, 1.0);
    double cy = out.bar.center().y;
    out.avatar = {out.bar.left() + c.m.inset + out.avatar_radius, cy};

    // Mute and deafen toggles during a call, from the right edge inward.
    double right = out.bar.right() - 10 * s;
    if (state.call.in_call) {
        // Each call places a button whose right edge is the current `right`, then moves `right` to
        // 6*s left of it, so deafen lands outermost and mute next to it. A button is at least 32*s
        // wide, and the glyph choice matches draw_identity_bar so the measured width fits what is
        // drawn.
        auto toggle = [&](std::string_view glyph) {
            double w = std::max(width_of(c, glyph, 14) + 2 * c.m.pad_v, 32 * s);
            Rect b{right - w, cy - 16 * s, w, 32 * s};
            right = b.left() - 6 * s;
            return b;
        };
        out.deafen = toggle(state.call.deafened ? "🔕" : "🎧");
        out.mute = toggle(state.call.muted ? "🔇" : "🎤");
    }
    // Outside a call deafen and mute stay default rects, and the text room runs to 10*s from the
    // bar's right edge.
    double x = out.bar.left() + c.m.inset + 2 * out.avatar_radius + c.m.gap;
    // Centres the two text lines together on the bar's vertical centre.
    double top = cy - (c.text.line_height(13) + c.text.line_height(11)) / 2;
    out.name = {x, top};
    out.text_room = right - x - 4 * s;
    return out;
}

// A channel row from `y`, then its voice participants; returns the bottom.
double channel_lines(Ctx& c, SidebarLayout& out, std::size_t index, double y) {
    const ChatState& state = c.state;
    const ChannelRow& row = state.channels[index];
    double s = c.s;
    bool voice = row.info.kind == ChannelKind::Voice;
    // Row height is the 14 line plus vertical padding, at least 32*s; the view draws the name at
    // the same size.
    double h = std::max(2 * c.m.pad_v + c.text.line_height(14), 32 * s);
    SidebarChannel line;
    line.channel = index;
    line.rect = Rect::from_ltrb(c.sidebar.left() + 8 * s, y, c.sidebar.right() - 8 * s, y + h);
    // Only a swipe inside the sidebar on this very channel shifts the row; every other row keeps a
    // shift of 0.
    if (state.swipe && state.swipe->in_sidebar && state.swipe->channel == row.info.id)
        line.shift = state.swipe->offset();
    // The name and rename positions follow the swiped position, while `line.rect` keeps the
    // resting position that the view registers as the row's hit region.
    Rect r = line.rect.translated(-line.shift, 0);

    auto participants = state.voice.find(row.info.id);
    bool live = voice && participants != state.voice.end() && !participants->second.empty();
    // Leaves room for the trailing marker: 28*s for the live dot, or the count badge. Example:
    // unread 3 with a text width of 7 at s = 1 and r.right() = 200 gives name_end 167.
    // draw_count_badge starts the badge at 200 - 7 - 22 = 171, so the name stops 4*s before it.
    line.name_end = r.right() - 8 * s;
    if (live)
        line.name_end = r.right() - 28 * s;
    else if (row.unread > 0)
        line.name_end = r.right() - width_of(c, fmt::format("{}", row.unread), 11) - 26 * s;
    line.name_x = r.left() + 32 * s;
    bool renaming = state.rename_target && state.rename_target->kind == RenameKind::Channel &&
                    state.rename_target->id == row.info.id;
    // The rename field reaches 4*s from the row's right edge and covers the badge or dot area.
    if (renaming)
        out.rename =
            rename_field(line.name_x, r.center().y - c.text.line_height(14) / 2, r.right() - 4 * s, s);
    out.lines.emplace_back(line);
    double bottom = y + h;

    // Text channels, and voice channels with no entry in `voice`, are a single line; an empty
    // participant list adds nothing below.
    if (!voice || participants == state.voice.end()) return bottom;
    const std::vector<CallParticipant>& list = participants->second;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Participants whose user is missing from `people` get no line. `i` still counts their
        // place in the list, so `participant` stays an index into that channel's voice list.
        auto person = std::find_if(state.people.begin(), state.people.end(),
                                   [&](const PersonInfo& p) { return p.id == list[i].user; });
        if (person == state.people.end()) continue;
        // Each participant line is at least 24*s plus 2*s of spacing, and the lines stack under
        // the channel row.
        double height = std::max(2 * c.m.pad_v + c.text.line_height(12), 24 * s) + 2 * s;
        SidebarParticipant p;
        p.channel = index;
        p.participant = i;
        p.person = static_cast<std::size_t>(person - state.people.begin());
        p.avatar = {c.sidebar.left() + 47 * s, bottom + height / 2};
        p.name_x = p.avatar.x + 18 * s;
        // Net room is the sidebar's right edge minus name_x minus 42*s, which leaves space for the
        // trailing mute or deafen glyph the view draws near the right edge.
        p.name_room = c.sidebar.right() - p.name_x - 60 * s + 18 * s;
        out.lines.emplace_back(p);
        bottom += height;
    }
    return bottom;
}

void workspace_mode(Ctx& c, SidebarLayout& out) {
    const ChatState& state = c.state;
    const kivo_ui::Metrics& m = c.m;
    double s = c.s;
    const Rect& sidebar = c.sidebar;
    const WorkspaceInfo* ws = state.find_workspace(state.current_workspace);
    // An unknown current workspace leaves the name part empty; draw_workspace_header builds the
    // same string.
    std::string title = fmt::format("{} channels", ws ? ws->name : std::string());

    // Title, and the presence chip beside it or, when it does not fit, below.
    double left = sidebar.left() + m.inset;
    double right = sidebar.right() - m.inset;
    out.title_x = left;
    out.title_centre_y = sidebar.top() + 26 * s;
    out.title_room = right - left;
    double y = sidebar.top() + 52 * s;
    if (state.local_user_in_workspace()) {
        // Measured at the same size (title_size / s) and weight 2 that draw_workspace_header uses.
        double title_w = width_of(c, title, m.title_size / s, 2);
        kivo_ui::TextSize ts = c.text.measure(presence_chip_text(state), 10.5);
        double chip_w = ts.width + 2 * m.pad_h + 12 * s;
        double chip_h = ts.height + 8 * s;
        // The chip goes beside the title only if the space after the title and a gap is at least
        // the chip's width and at least 72*s. Example at s = 1 with a 200 column, a 100 title, a
        // gap of 8 and an 80 chip: the space is 92, so the chip goes beside and title_room becomes
        // 200 - 80 - 8 = 112.
        bool beside = right - (left + title_w + m.gap) >= std::max(72 * s, chip_w);
        if (beside) {
            out.presence_chip = Rect{right - chip_w, out.title_centre_y - chip_h / 2, chip_w, chip_h};
            out.title_room = out.presence_chip->left() - m.gap - left;
        } else {
            // Below the title, the chip is clamped to the column width and pushes everything under
            // it down.
            out.presence_chip =
                Rect{left, out.title_centre_y + 14 * s, std::min(chip_w, right - left), chip_h};
            y = out.presence_chip->bottom() + 10 * s;
        }
    }
    // The sync indicator under the workspace name, only in a window that
    // syncs, so a window used alone keeps its look.
    if (state.sync_status) {
        // The sync line takes 20*s, with its centre 8*s below the current y.
        out.sync_centre_y = y + 8 * s;
        y += 20 * s;
    }
    out.separator_y = y;

    // Same catalog string and size 11 as the view's measurement; the chip is at least 106*s wide
    // and 22*s tall.
    kivo_ui::TextSize add_ts = c.text.measure(t("chat-sidebar-add-category"), 11);
    out.add_category = {left, y + 6 * s, std::max(2 * m.pad_h + add_ts.width, 106 * s),
                        std::max(2 * m.pad_v + add_ts.height, 22 * s)};
    y = out.add_category.bottom() + 10 * s;

    // Categories and their channels, until the identity bar.
    std::vector<std::size_t> cats;
    // Takes the indices of the current workspace's categories only. stable_sort keeps state order
    // among equal `order` values.
    for (std::size_t i = 0; i < state.categories.size(); ++i)
        if (state.categories[i].workspace == state.current_workspace) cats.push_back(i);
    std::stable_sort(cats.begin(), cats.end(), [&](std::size_t a, std::size_t b) {
        return state.categories[a].order < state.categories[b].order;
    });
    for (std::size_t ci : cats) {
        // Checked before each header, so a header that starts at or above the limit is added even
        // if it crosses it.
        if (y > out.limit) break;
        const CategoryInfo& cat = state.categories[ci];
        double h = std::max(2 * m.pad_v + c.text.line_height(10.5, 2), 24 * s);
        SidebarCategory header;
        header.category = ci;
        header.header = Rect::from_ltrb(sidebar.left() + 8 * s, y, sidebar.right() - 8 * s, y + h);
        // A square as tall as the header, at its right end; the view registers the add-channel
        // target on it.
        header.plus = {header.header.right() - h, header.header.top(), h, h};
        header.name_x = header.header.left() + 24 * s;
        // Never less than 20*s, even when the header is very narrow.
        header.name_room = std::max(header.plus.left() - 4 * s - header.name_x, 20 * s);
        if (state.rename_target && state.rename_target->kind == RenameKind::Category &&
            state.rename_target->id == cat.id) {
            double top = header.header.center().y - c.text.line_height(10.5, 2) / 2;
            out.rename = rename_field(header.name_x, top, header.plus.left() - 4 * s, s);
        }
        out.lines.emplace_back(header);
        y = header.header.bottom();
        // A collapsed category contributes only its header.
        if (!cat.collapsed) {
            std::vector<std::size_t> rows;
            for (std::size_t i = 0; i < state.channels.size(); ++i) {
                const ChannelInfo& info = state.channels[i].info;
                // Archived channels are skipped. A channel whose category id matches none of this
                // workspace's categories never appears.
                if (info.workspace == state.current_workspace && info.category == cat.id && !info.archived)
                    rows.push_back(i);
            }
            std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
                return state.channels[a].info.order < state.channels[b].info.order;
            });
            for (std::size_t ri : rows) {
                // This break only ends the current category's channels; the outer loop stops at
                // the next header check.
                if (y > out.limit) break;
                y = channel_lines(c, out, ri, y);
            }
        }
        // 6*s of space after every category, collapsed or not.
        y += 6 * s;
    }
}

void inbox_mode(Ctx& c, SidebarLayout& out) {
    const ChatState& state = c.state;
    const kivo_ui::Metrics& m = c.m;
    double s = c.s;
    const Rect& sidebar = c.sidebar;
    // The text column the view uses for the inbox header and workspace headings.
    out.inbox_x = sidebar.left() + 16 * s;
    out.inbox_room = sidebar.right() - 12 * s - out.inbox_x;

    std::vector<std::size_t> spaces;
    // Workspaces are ordered by name in std::string byte order; stable_sort keeps state order
    // among equal names.
    for (std::size_t i = 0; i < state.workspaces.size(); ++i) spaces.push_back(i);
    std::stable_sort(spaces.begin(), spaces.end(), [&](std::size_t a, std::size_t b) {
        return state.workspaces[a].name < state.workspaces[b].name;
    });
    // Starts below the inbox header that draw_inbox_header paints, whose separator sits at 58*s.
    double y = sidebar.top() + 68 * s;
    for (std::size_t wi : spaces) {
        std::vector<std::size_t> rows;
        for (std::size_t i = 0; i < state.channels.size(); ++i) {
            const ChannelInfo& info = state.channels[i].info;
            // Only non-archived text channels appear in the Inbox.
            if (info.workspace == state.workspaces[wi].id && info.kind == ChannelKind::Text && !info.archived)
                rows.push_back(i);
        }
        // A workspace with no such channels gets no heading. This is checked before the limit, so
        // an empty workspace never stops the listing.
        if (rows.empty()) continue;
        if (y > out.limit) break;
        // Channels with more unread messages come first, and ties fall back to the channel order.
        std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
            const ChannelRow& ra = state.channels[a];
            const ChannelRow& rb = state.channels[b];
            if (ra.unread != rb.unread) return ra.unread > rb.unread;
            return ra.info.order < rb.info.order;
        });
        double hh = std::max(c.text.line_height(10, 2) + 2 * m.pad_v, 22 * s);
        out.lines.emplace_back(InboxHeading{wi, y + hh / 2});
        y += hh;
        for (std::size_t ri : rows) {
            const ChannelRow& row = state.channels[ri];
            // Rows are at least 36*s tall. Inbox rows carry no swipe shift and no rename field.
            double h = std::max(c.text.line_height(13.5) + 2 * m.pad_h, 36 * s);
            SidebarChannel line;
            line.channel = ri;
            line.rect = Rect::from_ltrb(sidebar.left() + 8 * s, y, sidebar.right() - 8 * s, y + h);
            line.name_x = line.rect.left() + 30 * s;
            line.name_end = line.rect.right() - 8 * s;
            // The same badge reservation as in channel_lines, because draw_inbox_row draws the
            // same badge.
            if (row.unread > 0)
                line.name_end = line.rect.right() - width_of(c, fmt::format("{}", row.unread), 11) - 26 * s;
            out.lines.emplace_back(line);
            // 2*s of space between inbox rows.
            y += h + 2 * s;
        }
    }
}

}  // namespace

// Counts the online members of `workspace_people`. The noun turns to collaborators if any member
// is an agent, online or not. Example: one online member and an offline agent give "1 collaborator
// online".
std::string presence_chip_text(const ChatState& state) {
    std::size_t online = 0;
    bool agents = false;
    for (const PersonInfo& p : state.workspace_people) {
        online += p.status == PersonStatus::Online;
        agents = agents || p.agent;
    }
    return fmt::format("{} {} online", online, people_noun(online, agents));
}

SidebarLayout layout_sidebar(const ChatState& state, kivo_ui::TextRenderer& text, const kivo_ui::Theme& theme,
                             const Rect& sidebar) {
    Ctx c{state, text, theme.metrics, theme.interface_scale, sidebar};
    SidebarLayout out;
    out.rect = sidebar;
    // Without an identity bar, lines may run to the sidebar's bottom edge.
    out.limit = sidebar.bottom();
    if (state.local_user_in_workspace() || state.call.in_call) {
        out.identity = identity_bar(c);
        // The test expects the limit to equal the bar's top whenever the bar exists.
        out.limit = out.identity->bar.top();
    }
    if (state.inbox_mode)
        inbox_mode(c, out);
    else
        workspace_mode(c, out);
    return out;
}

}  // namespace chat::app
