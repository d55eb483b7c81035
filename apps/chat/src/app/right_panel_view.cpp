// The right panel: people of the workspace, or the open thread.
#include <fmt/format.h>

#include <algorithm>

#include "apps/chat/src/app/chat_state.h"
#include "apps/chat/src/app/composer_view.h"
#include "apps/chat/src/app/message_list.h"
#include "apps/chat/src/app/right_panel.h"
#include "apps/chat/src/app/targets.h"
#include "apps/chat/src/app/text_fit.h"
#include "apps/chat/src/app/view_common.h"
#include "apps/chat/src/app/views.h"
#include "apps/chat/src/attachments/block_layout.h"
#include "apps/chat/src/doc/writers.h"
#include "platform/ui/surface.h"
#include "platform/ui/widgets.h"

namespace chat::app {

namespace surface = kivo_ui::surface;
using kivo_ui::Canvas;
using kivo_ui::Frame;
using kivo_ui::Rect;

namespace {

// Sort key for presence: Online 0, Idle 1, Do not disturb 2, Offline 3. Offline breaks out of the
// switch and shares the fallback return, so any value outside the four cases also sorts last.
int presence_rank(PersonStatus status) {
    switch (status) {
        case PersonStatus::Online:
            return 0;
        case PersonStatus::Idle:
            return 1;
        case PersonStatus::Dnd:
            return 2;
        case PersonStatus::Offline:
            break;
    }
    return 3;
}

// Built like presence_rank: Offline, and any value the switch does not list, reads "Offline".
std::string_view presence_label(PersonStatus status) {
    switch (status) {
        case PersonStatus::Online:
            return "Online";
        case PersonStatus::Idle:
            return "Idle";
        case PersonStatus::Dnd:
            return "Do not disturb";
        case PersonStatus::Offline:
            break;
    }
    return "Offline";
}

// Stops at the first agent; an empty list gives false, so an empty workspace is titled "People".
bool any_agent(const std::vector<PersonRow>& rows) {
    return std::any_of(rows.begin(), rows.end(), [](const PersonRow& r) { return r.person.agent; });
}

// Draws a header (title, subtitle, close button) and then one 46*s row per person in sorted order.
// People whose row would not fit are simply not drawn, since this view does not scroll.
void draw_people(Canvas& canvas, Frame& frame, const ChatState& state, const Rect& panel) {
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    double s = theme.interface_scale;
    std::vector<PersonRow> rows = sorted_people(state);
    const WorkspaceInfo* ws = state.find_workspace(state.current_workspace);
    // Title and subtitle share the 16*s inset. The subtitle is cut with an ellipsis at the panel
    // width minus 70*s, which keeps it clear of the close button. When the current workspace is
    // not found, the subtitle ends in "· " with no name.
    frame.text->draw_text_weighted(canvas, people_title(rows), {panel.left() + 16 * s, panel.top() + 12 * s},
                                   15, 2, c.text);
    std::string subtitle = fit_ellipsis(*frame.text, people_subtitle(rows, ws ? ws->name : std::string()),
                                        11.5, 0, panel.width - 70 * s);
    frame.text->draw_text(canvas, subtitle, {panel.left() + 16 * s, panel.top() + 31 * s}, 11.5,
                          c.text_muted);
    // A 28*s square close button, 12*s in from the top right corner, registered as the
    // close_details target.
    Rect close = Rect::from_ltrb(panel.right() - 40 * s, panel.top() + 12 * s, panel.right() - 12 * s,
                                 panel.top() + 40 * s);
    kivo_ui::Button::paint(canvas, theme, *frame.text, close, "✕", kivo_ui::ButtonStyle::Normal,
                           {state.is_hovered(target::close_details), false, false, false}, 8 * s, 13);
    frame.add_region(canvas, close, std::string(target::close_details));
    // The separator sits at 52*s, the same height draw_thread uses, so both panel modes line up
    // under the header.
    surface::separator(canvas, theme, panel.left(), panel.right(), panel.top() + 52 * s);

    double y = panel.top() + 60 * s;
    for (const PersonRow& row : rows) {
        // Only whole rows are drawn. For example, at s=1 with the panel spanning 0 to 300, rows
        // start at 60, 106, 152, 198 and 244; a row at 290 would end at 336, so five rows are
        // drawn.
        if (y + 46 * s > panel.bottom()) break;
        const PersonInfo& p = row.person;
        // The person whose details are shown gets a lifted rounded background across the row, 8*s
        // in from each side.
        if (state.shown_person == p.id)
            canvas.fill_rounded(Rect::from_ltrb(panel.left() + 8 * s, y, panel.right() - 8 * s, y + 46 * s),
                                10 * s, c.lift(0.55));
        draw_person_avatar(canvas, frame, &p, {panel.left() + 32 * s, y + 23 * s}, 16 * s, c.sidebar);
        double x = panel.left() + 58 * s;
        double width = panel.right() - 16 * s - x;
        // The local user gets "(you)" even if also an agent, because the agent suffix is only
        // checked otherwise.
        std::string name = p.name;
        if (p.id == state.local_user)
            name += " (you)";
        else if (p.agent)
            name += " (agent)";
        frame.text->draw_text(canvas, fit_ellipsis(*frame.text, name, 14, 0, width), {x, y + 6 * s}, 14,
                              c.text);
        // A voice channel replaces the presence line and switches its colour to success; otherwise
        // the presence label is shown in muted text.
        std::string status = row.voice_channel ? fmt::format("🔊 In voice · {}", *row.voice_channel)
                                               : std::string(presence_label(p.status));
        frame.text->draw_text(canvas, fit_ellipsis(*frame.text, status, 11.5, 0, width), {x, y + 25 * s},
                              11.5, row.voice_channel ? c.success : c.text_muted);
        y += 46 * s;
    }
}

// One message of the thread as a card; returns its height.
double draw_thread_card(Canvas& canvas, Frame& frame, const ChatState& state, const FrameLayout& layout,
                        const MessageInfo& m, double x, double top, double width) {
    // Stacks the card top-down: avatar and name with time, the body 19*s below the top, an
    // optional attachment, then one line of reaction chips. The returned height includes a 10*s
    // gap below the card.
    const kivo_ui::Colors& c = frame.theme->colors;
    double s = frame.theme->interface_scale;
    const PersonInfo* author = state.find_person(m.author);
    draw_person_avatar(canvas, frame, author, {x + 14 * s, top + 14 * s}, 14 * s, c.sidebar);
    double text_x = x + 38 * s;
    // The text column never gets narrower than 40*s. For example, width 60 at s=1 gives 60-38=22,
    // which is raised to 40, so the text may run past the card.
    double text_w = std::max(width - 38 * s, 40 * s);
    std::string name = author_display_name(m.author, state.local_user, state.people);
    // An author missing from state gives a null avatar person and the plain text colour for the
    // name.
    kivo_ui::Color name_colour = author ? c.palette_color(static_cast<size_t>(author->color_idx)) : c.text;
    double name_w = frame.text->measure_weighted(name, 13.5, 2).width;
    frame.text->draw_text_weighted(canvas, name, {text_x, top}, 13.5, 2, name_colour);
    // The time is placed 8*s after the measured width of the bold name, so long names push it
    // right.
    frame.text->draw_text(canvas, state.clock.time_of_day(m.time), {text_x + name_w + 8 * s, top + 2 * s}, 11,
                          c.text_muted);
    double y = top + 19 * s;
    // The body is measured with the same width it is drawn at, so the next block starts below the
    // wrapped text.
    double body_h = frame.text->measure(m.text, 14, text_w).height;
    frame.text->draw_text(canvas, m.text, {text_x, y}, 14, c.text, text_w);
    y += body_h + 4 * s;
    if (m.attachment) {
        draw_attachment(canvas, frame, state, layout, *m.attachment, {text_x, y}, text_w);
        // The space reserved uses the same reserved_height call as the message list rows: width in
        // unscaled units (text_w / s), then scaled.
        y += attachments::reserved_height(*m.attachment, text_w / s, s);
    }
    if (!m.reactions.empty()) {
        double chip_x = text_x;
        // Chips go in a single line that does not wrap: each is its label width plus 16*s, with
        // 5*s between chips. The whole line adds 28*s, a 22*s chip plus a 6*s gap.
        for (const ReactionGroup& g : m.reactions) {
            std::string label = fmt::format("{} {}", g.emoji, g.users.size());
            double w = frame.text->measure(label, 11.5).width + 16 * s;
            Rect chip{chip_x, y, w, 22 * s};
            surface::card(canvas, *frame.theme, chip, 11 * s, 0.35);
            frame.text->draw_text_centered(canvas, label, chip.center(), 11.5, 0, c.text);
            chip_x += w + 5 * s;
        }
        y += 28 * s;
    }
    return y - top + 10 * s;
}

// Reached only when state.open_thread holds a value (draw_right_panel checks), since it is
// dereferenced below without a test.
void draw_thread(Canvas& canvas, Frame& frame, const ChatState& state, const FrameLayout& layout,
                 const Rect& panel) {
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    double s = theme.interface_scale;
    // Header positions come from thread_header, the same rules the header declares, so the drawn
    // close control matches them.
    ThreadHeader header = thread_header(panel, state.compact, s);
    frame.text->draw_text_weighted(canvas, "Thread", {header.title_x, panel.top() + 12 * s}, 15, 2, c.text);
    const ChannelRow* channel = state.find_channel(state.current_channel);
    // If the current channel is not found, the subtitle is just "#".
    frame.text->draw_text(canvas, fmt::format("#{}", channel ? channel->info.name : std::string()),
                          {header.title_x, panel.top() + 31 * s}, 11.5, c.text_muted);
    kivo_ui::Button::paint(canvas, theme, *frame.text, header.close, header.close_label,
                           kivo_ui::ButtonStyle::Normal,
                           {state.is_hovered(target::close_thread), false, false, false}, 8 * s, 13);
    frame.add_region(canvas, header.close, std::string(target::close_thread));
    surface::separator(canvas, theme, panel.left(), panel.right(), panel.top() + 52 * s);

    // The reply composer at the bottom, then the cards above it.
    const Rect& box = layout.thread_composer.box;

    // Cards fill from the header separator to 6*s above the reply composer. They are clipped
    // there, so the last card is cut off rather than drawn over the composer.
    Rect cards = Rect::from_ltrb(panel.left(), panel.top() + 52 * s, panel.right(), box.top() - 6 * s);
    canvas.push_clip(cards);
    double x = panel.left() + 16 * s;
    double width = panel.width - 32 * s;
    double y = cards.top() + 12 * s;
    // The root message is looked up in state.messages. If it is absent, no root card is drawn and
    // the divider starts right at the top of the cards area.
    auto root = std::find_if(state.messages.begin(), state.messages.end(),
                             [&](const MessageInfo& m) { return m.id == *state.open_thread; });
    if (root != state.messages.end()) y += draw_thread_card(canvas, frame, state, layout, *root, x, y, width);
    std::vector<const MessageInfo*> replies = state.replies_of(*state.open_thread);
    size_t count = replies.size();
    // Gives "1 reply", but "0 replies" and "3 replies".
    std::string divider = fmt::format("{} {}", count, count == 1 ? "reply" : "replies");
    kivo_ui::TextSize ts = frame.text->measure(divider, 11.5);
    // The divider text is centred on the panel; hairlines run from x to 10*s before the text and
    // from 10*s after it to x+width.
    double mid = panel.center().x;
    double line_y = y + ts.height / 2;
    canvas.line({x, line_y}, {mid - ts.width / 2 - 10 * s, line_y}, 1, c.hairline);
    canvas.line({mid + ts.width / 2 + 10 * s, line_y}, {x + width, line_y}, 1, c.hairline);
    frame.text->draw_text(canvas, divider, {mid - ts.width / 2, y}, 11.5, c.text_muted);
    y += ts.height + 10 * s;
    for (const MessageInfo* reply : replies) {
        // A card that starts above the bottom is drawn in full and clipped; the loop stops once a
        // card starts below the bottom.
        if (y > cards.bottom()) break;
        y += draw_thread_card(canvas, frame, state, layout, *reply, x, y, width);
    }
    canvas.pop_clip();
    // The composer is drawn after pop_clip so it is not limited to the cards' rectangle.
    draw_composer_box(canvas, frame, state, layout, layout.thread_composer, ComposerKind::Thread);
}

}  // namespace

// Each person gets the first voice channel, in state.voice's iteration order, whose participants
// include them. The channel's display name is used, or its raw key when no channel row matches.
std::vector<PersonRow> sorted_people(const ChatState& state) {
    std::vector<PersonRow> rows;
    for (const PersonInfo& p : state.workspace_people) {
        PersonRow row{p, std::nullopt};
        for (const auto& [channel, participants] : state.voice) {
            bool in = std::any_of(participants.begin(), participants.end(),
                                  [&](const CallParticipant& c) { return c.user == p.id; });
            if (!in) continue;
            const ChannelRow* info = state.find_channel(channel);
            row.voice_channel = info ? info->info.name : channel;
            break;
        }
        rows.push_back(std::move(row));
    }
    // The stable sort puts voice first, then presence rank, then name by std::string's operator<.
    // That operator compares bytes, so "Zoe" sorts before "ada", and equal names keep workspace
    // order.
    std::stable_sort(rows.begin(), rows.end(), [](const PersonRow& a, const PersonRow& b) {
        if (a.voice_channel.has_value() != b.voice_channel.has_value()) return a.voice_channel.has_value();
        int ra = presence_rank(a.person.status), rb = presence_rank(b.person.status);
        if (ra != rb) return ra < rb;
        return a.person.name < b.person.name;
    });
    return rows;
}

std::string people_title(const std::vector<PersonRow>& rows) {
    return any_agent(rows) ? "Collaborators" : "People";
}

std::string people_subtitle(const std::vector<PersonRow>& rows, const std::string& workspace) {
    bool agents = any_agent(rows);
    // Only exactly one row is singular, so an empty list reads "0 people · …".
    bool one = rows.size() == 1;
    std::string_view noun = agents ? (one ? "collaborator" : "collaborators") : (one ? "person" : "people");
    return fmt::format("{} {} · {}", rows.size(), noun, workspace);
}

ThreadHeader thread_header(const Rect& panel, bool compact, double s) {
    double ms = std::min(s, 1.2);
    ThreadHeader h;
    h.close_label = compact ? "← Back" : "✕";
    if (compact && s <= 1.25) {
        h.close = Rect::from_ltrb(panel.left() + 10, panel.top() + 10, panel.left() + 78, panel.top() + 42);
        h.title_x = panel.left() + 92;
    } else {
        double side = 44 * ms;
        h.close = Rect{panel.right() - 12 * s - side, panel.top() + 8 * s, side, side};
        h.title_x = panel.left() + 16 * ms;
    }
    return h;
}

// Fills the panel, draws its left border and registers a catch-all region before any control. An
// open thread chooses the thread view; otherwise the people list is shown.
void draw_right_panel(Canvas& canvas, Frame& frame, const ChatState& state, const FrameLayout& layout,
                      const Rect& panel) {
    const kivo_ui::Theme& theme = *frame.theme;
    canvas.fill_rect(panel, theme.colors.sidebar);
    kivo_ui::chrome::shell::panel_border(canvas, theme, panel, kivo_ui::chrome::shell::Edge::Left);
    // The panel swallows clicks that hit none of its controls.
    frame.add_region(canvas, panel, std::string(target::control) + "right-panel");
    if (state.open_thread)
        draw_thread(canvas, frame, state, layout, panel);
    else
        draw_people(canvas, frame, state, panel);
}

}  // namespace chat::app
