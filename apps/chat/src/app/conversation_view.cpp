/*
 * Paints the conversation pane: the header bar with the channel's name, subtitle and the call and
 * people buttons, the message rows, the empty-channel placeholder, the day pill, the
 * jump-to-latest pill and the ☰ button that brings back a hidden sidebar. Each row is drawn from a
 * RowLayout computed beforehand, and the drawing walks down by exactly those heights so that
 * painted parts and hit regions match the reserved space. Everything that reacts to a click
 * registers a region through `frame.add_region` with a target id, which is how clicks later find
 * their message, reaction, link or button. The list is drawn clipped and the header after it, so
 * the header covers rows scrolled under it.
 */
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "apps/chat/src/app/agent_work_view.h"
#include "apps/chat/src/app/attachment_actions.h"
#include "apps/chat/src/app/composer_view.h"
#include "apps/chat/src/app/mention_paint.h"
#include "apps/chat/src/app/message_links.h"
#include "apps/chat/src/app/message_list.h"
#include "apps/chat/src/app/targets.h"
#include "apps/chat/src/app/text_fit.h"
#include "apps/chat/src/app/view_common.h"
#include "apps/chat/src/app/views.h"
#include "apps/chat/src/attachments/attachment_view.h"
#include "apps/chat/src/attachments/block_layout.h"
#include "platform/ui/rich_text.h"
#include "platform/ui/surface.h"
#include "platform/ui/widgets.h"

namespace chat::app {

namespace {

namespace surface = kivo_ui::surface;
using kivo_ui::Canvas;
using kivo_ui::Color;
using kivo_ui::Frame;
using kivo_ui::Rect;

// Label colour of the jump pill, fixed whatever the theme, since it sits on the accent fill.
constexpr Color white{1, 1, 1, 1};

// When the sidebar is hidden, the ☰ button sits at 12*s with a width of 32*s, so it ends at 44*s;
// a 54*s inset starts the title 10*s past it (at s = 1, 44 then 54). It must use the same hidden
// test as draw_navigation_button.
double header_left_inset(const ChatState& state, double s) {
    bool hidden = state.narrow || !state.sidebar_slide.target_visible(state.narrow);
    return (hidden ? 54 : 18) * s;
}

// The bar is 60*s tall at the top of `main`. The buttons are placed right to left first, so the
// title knows where it has to stop.
void draw_header(Canvas& canvas, Frame& frame, const ChatState& state, const Rect& main) {
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    const kivo_ui::Metrics& m = theme.metrics;
    double s = theme.interface_scale;
    Rect header{main.left(), main.top(), main.width, 60 * s};
    canvas.fill_rect(header, c.window);
    surface::separator(canvas, theme, header.left(), header.right(), header.bottom() - 1);
    double cy = header.center().y;

    // Buttons at the right, when the user belongs to the workspace.
    double buttons_left = header.right() - m.inset;
    if (state.local_user_in_workspace()) {
        // Metric sizes come already scaled; dividing by s gives the unscaled size the text calls
        // take, as the raw 17 and 13 below are.
        double caption = m.caption_size / s;
        std::string call_text = state.call.in_call ? "● In call" : "📹 Call";
        kivo_ui::TextSize call_ts = frame.text->measure(call_text, caption);
        // Anchored at the right inset, as wide as its text plus a gap on each side, and 32*s tall,
        // centred on the bar.
        Rect call{header.right() - m.inset - call_ts.width - 2 * m.gap, cy - 16 * s,
                  call_ts.width + 2 * m.gap, 32 * s};
        if (state.call.in_call)
            canvas.fill_rounded(call, 8 * s, c.accent);
        else
            surface::card(canvas, theme, call, 8 * s, 0.72);
        frame.text->draw_text(canvas, call_text, {call.left() + m.gap, cy - call_ts.height / 2}, caption,
                              state.call.in_call ? c.on_accent : c.text);
        // Same target whether or not a call is running; the label and fill alone tell the two
        // states apart.
        frame.add_region(canvas, call, std::string(target::start_call));

        std::string people_text = fmt::format("👥 {}", state.workspace_people.size());
        kivo_ui::TextSize people_ts = frame.text->measure(people_text, caption);
        double pw = people_ts.width + 2 * m.pad_h;
        // To the left of the call button with one gap between them, sharing its top and height;
        // its left edge then bounds the title.
        Rect people{call.left() - m.gap - pw, call.top(), pw, call.height};
        // Follows the panel's target visibility rather than its current slide position, so the
        // highlight changes as soon as the toggle is made.
        bool shown = state.right_slide.target_visible(state.compact);
        if (shown)
            canvas.fill_rounded(people, 8 * s, c.accent.alpha_scaled(0.22f));
        else
            surface::card(canvas, theme, people, 8 * s, 0.35);
        frame.text->draw_text(canvas, people_text, {people.left() + m.pad_h, cy - people_ts.height / 2},
                              caption, shown ? c.text : c.text_muted);
        frame.add_region(canvas, people, std::string(target::toggle_details));
        buttons_left = people.left();
    }

    // With no current channel only the buttons are drawn.
    const ChannelRow* row = state.find_channel(state.current_channel);
    if (!row) return;
    double x = header.left() + header_left_inset(state, s);
    bool voice = row->info.kind == ChannelKind::Voice;
    text_at(canvas, frame, voice ? "🔊" : "#", x, cy, 17, 0, c.text_muted);
    double name_x = x + 22 * s;
    // The title and subtitle end 12*s before the leftmost button, or before the inset when there
    // are no buttons.
    double name_end = buttons_left - 12 * s;
    std::string name = fit_ellipsis(*frame.text, row->info.name, 17, 3, name_end - name_x);
    // text_at returns the drawn width, which places the subtitle after the name.
    double name_w = text_at(canvas, frame, name, name_x, cy, 17, 3, c.text);

    std::string subtitle = row->info.topic;
    // Inbox mode mixes channels of several workspaces, so the subtitle names the workspace: "From
    // <name>" without a topic, "<name> · <topic>" with one, and "Kivo workspace" when the
    // workspace is unknown or unnamed.
    if (state.inbox_mode) {
        const WorkspaceInfo* ws = state.find_workspace(row->info.workspace);
        std::string ws_name = ws && !ws->name.empty() ? ws->name : "Kivo workspace";
        subtitle = row->info.topic.empty() ? fmt::format("From {}", ws_name)
                                           : fmt::format("{} · {}", ws_name, row->info.topic);
    }
    double sub_x = name_x + name_w + 18 * s;
    // After an 18*s gap the subtitle is drawn only if at least 48*s remain; a narrower space would
    // hold little more than an ellipsis.
    if (!subtitle.empty() && name_end - sub_x >= 48 * s)
        text_at(canvas, frame, fit_ellipsis(*frame.text, subtitle, 13, 0, name_end - sub_x), sub_x, cy, 13, 0,
                c.text_muted);
}

}  // namespace

// The block layout works in unscaled units, hence width / s. Readability is decided from the blob
// together with the user's Read permission. The returned rectangle is where the block ended up,
// which the caller uses to place the attachment's actions.
Rect draw_attachment(Canvas& canvas, Frame& frame, const ChatState& state, const FrameLayout& layout,
                     const Attachment& attachment, kivo_ui::Point origin, double width) {
    bool readable =
        attachments::is_readable(attachment.blob(), state.permissions.check({kivo_ui::Permission::Read, {}}));
    // The same available width the row reserved its height for.
    double s = frame.theme->interface_scale;
    return attachments::draw_attachment_block(canvas, frame, *layout.images, attachment, origin, width / s,
                                              readable);
}

namespace {

// Draws one message starting at `top`, in order: author header (first of a group only), body or
// editor, "(edited)" line, attachment, agent work, reactions, replies box. Each part is drawn only
// when its RowLayout height is positive, and y advances by that same height.
void draw_row(Canvas& canvas, Frame& frame, const ChatState& state, const FrameLayout& layout,
              const MessageInfo& m, const RowLayout& row, const Rect& list, double top) {
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    const kivo_ui::Metrics& mt = theme.metrics;
    double s = theme.interface_scale;
    // The text column starts 70*s in, past the avatar (centred at 36*s with radius 20*s, so it
    // spans 16*s to 56*s). Its width keeps 18*s on the right and is never below 80*s.
    double text_x = list.left() + 70 * s;
    double text_w = std::max(list.width - 88 * s, 80 * s);
    double h = row.height();

    // The message being jumped to gets a highlight behind the whole row, 4*s in from each side.
    if (state.jump_target == m.id)
        canvas.fill_rounded(Rect::from_ltrb(list.left() + 4 * s, top, list.right() - 4 * s, top + h), 8 * s,
                            c.lift(0.45));

    double y = top;
    // A group's first message gets 14*s of space, then the avatar, name and time; later messages
    // of the group only get 3*s.
    if (row.first_in_group) {
        y += 14 * s;
        const PersonInfo* author = state.find_person(m.author);
        draw_person_avatar(canvas, frame, author, {list.left() + 36 * s, y + 20 * s}, 20 * s, c.window);
        std::string name = author_display_name(m.author, state.local_user, state.people);
        // Palette colour chosen by the author's colour index and adjusted to a 4.5 contrast ratio
        // against the window; unknown authors use the plain text colour.
        Color name_colour = contrast_fix(
            author ? c.palette_color(static_cast<size_t>(author->color_idx)) : c.text, c.window, 4.5);
        std::string when = state.clock.time_of_day(m.time);
        double time_w = text_width(frame, when, 11.5);
        // The name is cut with an ellipsis so that the time and one pad still fit on the same
        // line.
        std::string fitted = fit_ellipsis(*frame.text, name, 14.5, 2, text_w - time_w - mt.pad_h);
        kivo_ui::TextSize name_ts = frame.text->measure_weighted(fitted, 14.5, 2);
        frame.text->draw_text_weighted(canvas, fitted, {text_x, y}, 14.5, 2, name_colour);
        double time_h = frame.text->line_height(11.5);
        // Aligns the bottom of the time with the bottom of the name line, 1*s higher.
        frame.text->draw_text(canvas, when,
                              {text_x + name_ts.width + mt.pad_h, y + name_ts.height - time_h - 1 * s}, 11.5,
                              c.text_muted);
        y += row.header_height;
    } else {
        y += 3 * s;
    }

    // The editor draws itself from layout.editor at its own position. y still advances by the
    // body, 16*s and edit_extra, so the parts below stay where the layout put them.
    if (row.editing) {
        if (layout.editor) draw_message_editor(canvas, frame, state, layout, *layout.editor);
        y += row.body_height + 16 * s + row.edit_extra;
    } else if (row.body_height > 0) {
        Rect body{text_x, y, text_w, row.body_height};
        std::vector<LinkSpan> links = message_links(m.text);
        // Plain text with a single body region when there are neither mentions nor links;
        // otherwise rich text, so that mentions can be coloured and links located.
        if (m.mentions.empty() && links.empty()) {
            frame.text->draw_text(canvas, m.text, {text_x, y}, 15, c.text, text_w);
            frame.add_region(canvas, body, target::with(target::message, m.id));
        } else {
            std::vector<MentionSpan> mentions = mention_spans(m);
            std::vector<kivo_ui::RichSpan> spans;
            for (const MentionSpan& mention : mentions) spans.push_back(mention.span);
            // The link spans are built with the mention spans already collected and are appended
            // after them.
            std::vector<kivo_ui::RichSpan> link_spans = link_rich_spans(links, spans);
            spans.insert(spans.end(), link_spans.begin(), link_spans.end());
            auto rich =
                kivo_ui::RichTextLayout::shape(*frame.text, m.text, spans, 15, text_w, body_colors(theme));
            colour_mentions(rich, mentions, theme, state.local_user);
            frame.text->draw_rich(canvas, rich, {text_x, y}, c.text);
            frame.add_region(canvas, body, target::with(target::message, m.id));
            // The links lie over the body, so a click on one opens it.
            for (std::size_t i = 0; i < links.size(); ++i)
                for (const Rect& r : text_range_rects(rich, links[i].begin, links[i].end, {text_x, y}))
                    frame.add_region(canvas, r, target_id(target::Link{m.id, i}));
        }
        y += row.body_height + 2 * s;
    }
    if (row.edited_height > 0) {
        std::string_view label = "(edited) · view history";
        kivo_ui::TextSize ts = frame.text->measure(label, 11.5);
        frame.text->draw_text(canvas, label, {text_x, y}, 11.5, c.text_muted);
        // Only the label's own width is clickable, and it opens the message's edit history.
        frame.add_region(canvas, {text_x, y, ts.width, row.edited_height},
                         target::with(target::edit_history, m.id));
        y += row.edited_height;
    }
    // Needs both the reserved height and an attachment; either one alone draws nothing and leaves
    // y unchanged.
    if (row.attachment_height > 0 && m.attachment) {
        Rect block = draw_attachment(canvas, frame, state, layout, *m.attachment, {text_x, y}, text_w);
        draw_attachment_actions(canvas, frame, state, m, block);
        y += row.attachment_height;
    }
    if (row.work_height > 0 && m.work) {
        draw_agent_work(canvas, frame, state, m, {text_x, y}, text_w);
        y += row.work_height;
    }
    if (row.reactions_height > 0) {
        // Chips are reactions_height less 6*s of spacing, fully rounded, laid in one line left to
        // right. Each is 20*s wider than its "emoji  count" label.
        double chip_h = row.reactions_height - 6 * s;
        double x = text_x;
        for (const ReactionGroup& g : m.reactions) {
            std::string label = fmt::format("{}  {}", g.emoji, g.users.size());
            kivo_ui::TextSize ts = frame.text->measure(label, 12.5);
            Rect chip{x, y, ts.width + 20 * s, chip_h};
            // A reaction the local user has made is tinted and outlined in the accent colour.
            bool mine = std::find(g.users.begin(), g.users.end(), state.local_user) != g.users.end();
            if (mine) {
                canvas.fill_rounded(chip, chip_h / 2, c.accent.alpha_scaled(0.22f));
                canvas.stroke_rounded(chip, chip_h / 2, 1 * s, c.accent);
            } else {
                surface::card(canvas, theme, chip, chip_h / 2, 0.35);
            }
            frame.text->draw_text(canvas, label, {chip.left() + 10 * s, chip.center().y - ts.height / 2},
                                  12.5, c.text);
            // The target joins message id and emoji with a colon: message "m1" with 👍 gives
            // "m1:👍".
            frame.add_region(canvas, chip, target::with(target::reaction, m.id + ":" + g.emoji));
            x = chip.right() + mt.pad_h;
        }
        // A 34*s-wide chip after the last reaction opens the picker for this message.
        Rect add{x, y, 34 * s, chip_h};
        surface::card(canvas, theme, add, chip_h / 2, 0.35);
        double w = text_width(frame, "☺", 14);
        text_at(canvas, frame, "☺", add.center().x - w / 2, add.center().y, 14, 0, c.text_muted);
        frame.add_region(canvas, add, target::with(target::add_reaction, m.id));
        y += row.reactions_height;
    }
    if (row.reply_height > 0) {
        std::vector<const MessageInfo*> replies = state.replies_of(m.id);
        std::size_t count = replies.size();
        // The box height is one 13-size line plus padding on both sides, but never below 38*s.
        double bh = std::max(frame.text->line_height(13) + 2 * mt.pad_h, 38 * s);
        Rect box{text_x, y + 2 * s, text_w, bh};
        bool open = state.open_thread == m.id;
        if (open)
            canvas.fill_rounded(box, 10 * s, c.accent.alpha_scaled(0.22f));
        else
            surface::card(canvas, theme, box, 10 * s, 0.35);
        double x = box.left() + 10 * s;
        std::vector<std::string> authors;
        // Starts at 0, so a message with no replies shows the clock's reading of time 0.
        std::int64_t newest = 0;
        for (const MessageInfo* r : replies) {
            newest = std::max(newest, r->time);
            // Up to three distinct reply authors, in reply order.
            if (authors.size() < 3 && std::find(authors.begin(), authors.end(), r->author) == authors.end())
                authors.push_back(r->author);
        }
        for (size_t i = 0; i < authors.size(); ++i)
            draw_person_avatar(canvas, frame, state.find_person(authors[i]),
                               {x + 11 * s + i * 17 * s, box.center().y}, 11 * s,
                               open ? c.window : c.lift(0.35), false);
        // The first avatar is 22*s wide and each further one adds 17*s, since they overlap; then
        // 8*s of gap. Three authors at s = 1 give 22 + 34 + 8 = 64.
        x += authors.empty() ? 0 : 22 * s + (authors.size() - 1) * 17 * s + 8 * s;
        std::string last = fmt::format("last reply {}", state.clock.time_of_day(newest));
        double last_w = text_width(frame, last, 11);
        text_at(canvas, frame, last, box.right() - 12 * s - last_w, box.center().y, 11, 0, c.text_muted);
        std::string label = fmt::format("{} {}", count, count == 1 ? "reply" : "replies");
        // The count fits between the avatars and the "last reply" text, with 12*s margins on each
        // side of that text.
        text_at(canvas, frame, fit_ellipsis(*frame.text, label, 13, 2, box.right() - 24 * s - last_w - x), x,
                box.center().y, 13, 2, c.accent_text);
        frame.add_region(canvas, box, target::with(target::open_thread, m.id));
    }
}

// The centre lies at half the list's height but no more than 220*s below its top. An unknown
// channel shows an empty name. The hint invites a first message only to a user who may write.
void draw_empty_channel(Canvas& canvas, Frame& frame, const ChatState& state, const Rect& list) {
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    double s = theme.interface_scale;
    const ChannelRow* row = state.find_channel(state.current_channel);
    std::string name = row ? row->info.name : std::string();
    double cx = list.center().x;
    double cy = list.top() + std::min(list.height / 2, 220 * s);
    canvas.fill_circle({cx, cy}, 30 * s, c.lift(0.35));
    double w = text_width(frame, "#", 30, 3);
    text_at(canvas, frame, "#", cx - w / 2, cy, 30, 3, c.text_muted);
    std::string title = fit_ellipsis(*frame.text, "#" + name, 20, 3, list.width - 32 * s);
    w = text_width(frame, title, 20, 3);
    text_at(canvas, frame, title, cx - w / 2, cy + 46 * s, 20, 3, c.text);
    std::string hint = state.may_write()
                           ? fmt::format("This is the start of #{}. Write the first message to begin.", name)
                           : fmt::format("There are no messages in #{} yet.", name);
    hint = fit_ellipsis(*frame.text, hint, 13, 0, list.width - 32 * s);
    w = text_width(frame, hint, 13);
    text_at(canvas, frame, hint, cx - w / 2, cy + 76 * s, 13, 0, c.text_muted);
}

// Placed at origin + 18*s, so it scrolls with the list. It names the day of the first shown
// message; "Today" is used only when nothing is shown. Hairlines run from 24*s in to 14*s short of
// the label on each side.
void draw_day_pill(Canvas& canvas, Frame& frame, const ChatState& state, const Rect& list, double origin) {
    const kivo_ui::Theme& theme = *frame.theme;
    double s = theme.interface_scale;
    std::string label =
        state.shown.empty() ? "Today" : state.clock.day_label(state.messages[state.shown.front()].time);
    kivo_ui::TextSize ts = frame.text->measure_weighted(label, 11.5, 2);
    double cy = origin + 18 * s;
    double cx = list.center().x;
    frame.text->draw_text_weighted(canvas, label, {cx - ts.width / 2, cy - ts.height / 2}, 11.5, 2,
                                   theme.colors.text_muted);
    kivo_ui::Color line = theme.colors.hairline_on(theme.colors.window);
    canvas.line({list.left() + 24 * s, cy}, {cx - ts.width / 2 - 14 * s, cy}, 1, line);
    canvas.line({cx + ts.width / 2 + 14 * s, cy}, {list.right() - 24 * s, cy}, 1, line);
}

void draw_jump_pill(Canvas& canvas, Frame& frame, const Rect& list) {
    const kivo_ui::Theme& theme = *frame.theme;
    double s = theme.interface_scale;
    double ms = std::min(s, 1.35);
    std::string_view label = "↓ Jump to latest";
    kivo_ui::TextSize ts = frame.text->measure_weighted(label, 12.5, 2);
    double w = std::max(ms * 28 + ts.width, 152 * s);
    double h = ms * 36;
    Rect pill{list.right() - 16 * s - w, list.bottom() - 14 * s - h, w, h};
    // A shadow 3*s larger on every side, black at 29% opacity, drawn under the pill.
    canvas.fill_rounded(pill.inset(-3 * s, -3 * s), 12 * s + 3 * s, kivo_ui::Color{0, 0, 0, 0.29f});
    canvas.fill_rounded(pill, 12 * s, theme.colors.accent);
    frame.text->draw_text_weighted(
        canvas, label, {pill.center().x - ts.width / 2, pill.center().y - ts.height / 2}, 12.5, 2, white);
    // The hit band is 44*s tall and centred on the pill, so at s = 1 it reaches 4 beyond the
    // 36-tall pill above and below.
    Rect region{pill.left(), pill.center().y - 22 * s, pill.width, 44 * s};
    frame.add_region(canvas, region, std::string(target::jump_to_latest));
}

}  // namespace

// Fills `main`, draws the list under a clip to layout.list, then draws the header after the clip
// is removed so that it covers the top.
void draw_conversation(Canvas& canvas, Frame& frame, const ChatState& state, const FrameLayout& layout,
                       const Rect& main) {
    const kivo_ui::Theme& theme = *frame.theme;
    double s = theme.interface_scale;
    canvas.fill_rect(main, theme.colors.window);
    const Rect& list = layout.list;

    canvas.push_clip(list);
    if (state.shown.empty()) {
        draw_empty_channel(canvas, frame, state, list);
    } else {
        const std::vector<RowLayout>& rows = layout.rows;
        draw_day_pill(canvas, frame, state, list, layout.list_origin);
        // list_origin moves with scrolling; the first row starts after the top padding, and the
        // day pill also hangs from that origin.
        double y = layout.list_origin + list_top_padding * s;
        // Bounded by both counts, so a layout and a shown list of different lengths never index
        // past either.
        for (size_t i = 0; i < rows.size() && i < state.shown.size(); ++i) {
            double h = rows[i].height();
            // Rows outside the list are skipped entirely.
            if (y + h >= list.top() && y <= list.bottom())
                draw_row(canvas, frame, state, layout, state.messages[state.shown[i]], rows[i], list, y);
            // Rows above the visible top are not drawn but still add their height, so the rows
            // below land in place.
            y += h;
            // Stops once past the bottom; nothing later can be visible.
            if (y > list.bottom()) break;
        }
    }
    // Shown only while the view is not following the newest message, and drawn inside the list's
    // clip.
    if (!state.scroll.follow_latest) draw_jump_pill(canvas, frame, list);
    canvas.pop_clip();
    draw_header(canvas, frame, state, main);
}

// Shown only when the sidebar is hidden, under the same test as header_left_inset, and not in
// compact mode while a thread is open.
void draw_navigation_button(Canvas& canvas, Frame& frame, const ChatState& state, const FrameLayout& layout,
                            const Rect& main) {
    (void)layout;
    const kivo_ui::Theme& theme = *frame.theme;
    double s = theme.interface_scale;
    bool hidden = state.narrow || !state.sidebar_slide.target_visible(state.narrow);
    if (!hidden || (state.compact && state.open_thread)) return;
    // The top is 30*s - 16*s, centring the 32*s button on the 60*s header's middle line.
    Rect button{main.left() + 12 * s, main.top() + 30 * s - 16 * s, 32 * s, 32 * s};
    surface::card(canvas, theme, button, 8 * s, 0.72);
    // Scaled metric turned back into the unscaled size, as in the header.
    double size = theme.metrics.title_size / s;
    double w = text_width(frame, "☰", size);
    text_at(canvas, frame, "☰", button.center().x - w / 2, button.center().y, size, 0, theme.colors.text);
    frame.add_region(canvas, button, std::string(target::toggle_navigation));
}

}  // namespace chat::app
