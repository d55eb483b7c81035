#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "apps/chat/src/app/composer_view.h"
#include "apps/chat/src/app/message_list.h"
#include "apps/chat/src/app/row_layout.h"
#include "apps/chat/src/app/targets.h"
#include "apps/chat/src/app/text_fit.h"
#include "apps/chat/src/app/view_common.h"
#include "apps/chat/src/app/views.h"
#include "apps/chat/src/attachments/attachment_view.h"
#include "apps/chat/src/attachments/block_layout.h"
#include "platform/ui/rich_text.h"
#include "platform/ui/surface.h"

namespace chat::app {

namespace {

namespace surface = kivo_ui::surface;
using kivo_ui::Canvas;
using kivo_ui::Color;
using kivo_ui::Frame;
using kivo_ui::Rect;

constexpr Color white{1, 1, 1, 1};

double header_left_inset(const ChatApp& app, double s) {
    bool hidden = app.narrow || !app.sidebar_slide.target_visible(app.narrow);
    return (hidden ? 54 : 18) * s;
}

void draw_header(Canvas& canvas, Frame& frame, const ChatApp& app, const Rect& main) {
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
    if (app.local_user_in_workspace()) {
        double caption = m.caption_size / s;
        std::string call_text = app.call.in_call ? "● In call" : "📹 Call";
        kivo_ui::TextSize call_ts = frame.text->measure(call_text, caption);
        Rect call{header.right() - m.inset - call_ts.width - 2 * m.gap, cy - 16 * s,
                  call_ts.width + 2 * m.gap, 32 * s};
        if (app.call.in_call)
            canvas.fill_rounded(call, 8 * s, c.accent);
        else
            surface::card(canvas, theme, call, 8 * s, 0.72);
        frame.text->draw_text(canvas, call_text, {call.left() + m.gap, cy - call_ts.height / 2}, caption,
                              app.call.in_call ? c.on_accent : c.text);
        frame.add_region(canvas, call, std::string(target::start_call));

        std::string people_text = fmt::format("👥 {}", app.workspace_people.size());
        kivo_ui::TextSize people_ts = frame.text->measure(people_text, caption);
        double pw = people_ts.width + 2 * m.pad_h;
        Rect people{call.left() - m.gap - pw, call.top(), pw, call.height};
        bool shown = app.right_slide.target_visible(app.compact);
        if (shown)
            canvas.fill_rounded(people, 8 * s, c.accent.alpha_scaled(0.22f));
        else
            surface::card(canvas, theme, people, 8 * s, 0.35);
        frame.text->draw_text(canvas, people_text, {people.left() + m.pad_h, cy - people_ts.height / 2},
                              caption, shown ? c.text : c.text_muted);
        frame.add_region(canvas, people, std::string(target::toggle_details));
        buttons_left = people.left();
    }

    const ChannelRow* row = app.find_channel(app.current_channel);
    if (!row) return;
    double x = header.left() + header_left_inset(app, s);
    bool voice = row->info.kind == ChannelKind::Voice;
    text_at(canvas, frame, voice ? "🔊" : "#", x, cy, 17, 0, c.text_muted);
    double name_x = x + 22 * s;
    double name_end = buttons_left - 12 * s;
    std::string name = fit_ellipsis(*frame.text, row->info.name, 17, 3, name_end - name_x);
    double name_w = text_at(canvas, frame, name, name_x, cy, 17, 3, c.text);

    std::string subtitle = row->info.topic;
    if (app.inbox_mode) {
        const WorkspaceInfo* ws = app.find_workspace(row->info.workspace);
        std::string ws_name = ws && !ws->name.empty() ? ws->name : "Kivo workspace";
        subtitle = row->info.topic.empty() ? fmt::format("From {}", ws_name)
                                           : fmt::format("{} · {}", ws_name, row->info.topic);
    }
    double sub_x = name_x + name_w + 18 * s;
    if (!subtitle.empty() && name_end - sub_x >= 48 * s)
        text_at(canvas, frame, fit_ellipsis(*frame.text, subtitle, 13, 0, name_end - sub_x), sub_x, cy, 13, 0,
                c.text_muted);
}

// The colours of mention spans for a message, readable on the window.
kivo_ui::RichColors mention_colors(const kivo_ui::Theme& theme, bool mentions_me) {
    const kivo_ui::Colors& c = theme.colors;
    kivo_ui::RichColors colours{};
    Color user = c.accent_text;
    if (mentions_me) {
        // A chip behind mentions of the reader: the colour pushed toward the
        // surface, then back until the chip stands out at 3:1.
        Color chip = mix_srgb8(user, c.window, 0.78);
        for (int i = 1; i <= 16 && kivo_ui::color::contrast_ratio(chip, c.window) < 3.0; ++i)
            chip = mix_srgb8(mix_srgb8(user, c.window, 0.78), user, i / 16.0);
        if (kivo_ui::color::contrast_ratio(chip, c.window) < 3.0) chip = contrast_fix(chip, c.window, 3.0);
        colours.mention_fill = chip;
        colours.mention_text = contrast_fix(user, chip, 4.5);
    } else {
        colours.mention_fill = Color{0, 0, 0, 0};
        colours.mention_text = contrast_fix(user, c.window, 4.5);
    }
    colours.link = c.accent_text;
    colours.code_fill = c.lift(0.5);
    colours.muted = c.text_muted;
    return colours;
}

std::vector<kivo_ui::RichSpan> mention_spans(const MessageInfo& m) {
    std::vector<Mention> sorted = m.mentions;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Mention& a, const Mention& b) { return a.start < b.start; });
    std::vector<kivo_ui::RichSpan> spans;
    auto boundary = [&](std::uint64_t at) {
        return at == m.text.size() ||
               (at < m.text.size() && (static_cast<unsigned char>(m.text[at]) & 0xC0) != 0x80);
    };
    std::uint64_t last_end = 0;
    for (const Mention& mention : sorted) {
        std::uint64_t end = mention.start + mention.len;
        if (mention.start < last_end || end > m.text.size() || !boundary(mention.start) || !boundary(end))
            continue;
        spans.push_back({static_cast<size_t>(mention.start), static_cast<size_t>(mention.len),
                         kivo_ui::RichStyle::Mention});
        last_end = end;
    }
    return spans;
}

}  // namespace

void draw_attachment(Canvas& canvas, Frame& frame, const ChatApp& app, const Attachment& attachment,
                     kivo_ui::Point origin, double width) {
    bool readable =
        attachments::is_readable(attachment.blob(), app.permissions.check({kivo_ui::Permission::Read, {}}));
    // The same available width the row reserved its height for.
    double s = frame.theme->interface_scale;
    attachments::draw_attachment_block(canvas, frame, app.images(), attachment, origin, width / s, readable);
}

namespace {

void draw_row(Canvas& canvas, Frame& frame, const ChatApp& app, const MessageInfo& m, const RowLayout& row,
              const Rect& list, double top) {
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    const kivo_ui::Metrics& mt = theme.metrics;
    double s = theme.interface_scale;
    double text_x = list.left() + 70 * s;
    double text_w = std::max(list.width - 88 * s, 80 * s);
    double h = row.height();

    if (app.jump_target == m.id)
        canvas.fill_rounded(Rect::from_ltrb(list.left() + 4 * s, top, list.right() - 4 * s, top + h), 8 * s,
                            c.lift(0.45));

    double y = top;
    // The row's vertical steps are the unscaled ones its height is made of.
    if (row.first_in_group) {
        y += 14;
        const PersonInfo* author = app.find_person(m.author);
        draw_person_avatar(canvas, frame, author, {list.left() + 36 * s, y + 20 * s}, 20 * s, c.window);
        std::string name = author_display_name(m.author, app.local_user, app.people);
        Color name_colour = contrast_fix(
            author ? c.palette_color(static_cast<size_t>(author->color_idx)) : c.text, c.window, 4.5);
        std::string when = time_of_day(m.time);
        double time_w = text_width(frame, when, 11.5);
        std::string fitted = fit_ellipsis(*frame.text, name, 14.5, 2, text_w - time_w - mt.pad_h);
        kivo_ui::TextSize name_ts = frame.text->measure_weighted(fitted, 14.5, 2);
        frame.text->draw_text_weighted(canvas, fitted, {text_x, y}, 14.5, 2, name_colour);
        double time_h = frame.text->line_height(11.5);
        frame.text->draw_text(canvas, when,
                              {text_x + name_ts.width + mt.pad_h, y + name_ts.height - time_h - 1 * s}, 11.5,
                              c.text_muted);
        y += row.header_height;
    } else {
        y += 3;
    }

    if (row.editing) {
        draw_message_editor(canvas, frame, app, {text_x, y, text_w, row.body_height});
        y += row.body_height + 16 + row.edit_extra;
    } else if (row.body_height > 0) {
        Rect body{text_x, y, text_w, row.body_height};
        if (m.mentions.empty()) {
            frame.text->draw_text(canvas, m.text, {text_x, y}, 15, c.text, text_w);
        } else {
            bool me = std::any_of(m.mentions.begin(), m.mentions.end(),
                                  [&](const Mention& x) { return x.user == app.local_user; });
            std::vector<kivo_ui::RichSpan> spans = mention_spans(m);
            auto rich = kivo_ui::RichTextLayout::shape(*frame.text, m.text, spans, 15, text_w,
                                                       mention_colors(theme, me));
            frame.text->draw_rich(canvas, rich, {text_x, y}, c.text);
        }
        frame.add_region(canvas, body, target::with(target::message, m.id));
        y += row.body_height + 2;
    }
    if (row.edited_height > 0) {
        std::string_view label = "(edited) · view history";
        kivo_ui::TextSize ts = frame.text->measure(label, 11.5);
        frame.text->draw_text(canvas, label, {text_x, y}, 11.5, c.text_muted);
        frame.add_region(canvas, {text_x, y, ts.width, row.edited_height},
                         target::with(target::edit_history, m.id));
        y += row.edited_height;
    }
    if (row.attachment_height > 0 && m.attachment) {
        draw_attachment(canvas, frame, app, *m.attachment, {text_x, y}, text_w);
        y += row.attachment_height;
    }
    if (row.reactions_height > 0) {
        double chip_h = row.reactions_height - 6 * s;
        double x = text_x;
        for (const ReactionGroup& g : m.reactions) {
            std::string label = fmt::format("{}  {}", g.emoji, g.users.size());
            kivo_ui::TextSize ts = frame.text->measure(label, 12.5);
            Rect chip{x, y, ts.width + 20 * s, chip_h};
            bool mine = std::find(g.users.begin(), g.users.end(), app.local_user) != g.users.end();
            if (mine) {
                canvas.fill_rounded(chip, chip_h / 2, c.accent.alpha_scaled(0.22f));
                canvas.stroke_rounded(chip, chip_h / 2, 1 * s, c.accent);
            } else {
                surface::card(canvas, theme, chip, chip_h / 2, 0.35);
            }
            frame.text->draw_text(canvas, label, {chip.left() + 10 * s, chip.center().y - ts.height / 2},
                                  12.5, c.text);
            frame.add_region(canvas, chip, target::with(target::reaction, m.id + ":" + g.emoji));
            x = chip.right() + mt.pad_h;
        }
        Rect add{x, y, 34 * s, chip_h};
        surface::card(canvas, theme, add, chip_h / 2, 0.35);
        double w = text_width(frame, "☺", 14);
        text_at(canvas, frame, "☺", add.center().x - w / 2, add.center().y, 14, 0, c.text_muted);
        frame.add_region(canvas, add, target::with(target::add_reaction, m.id));
        y += row.reactions_height;
    }
    if (row.reply_height > 0) {
        const std::vector<const MessageInfo*>* replies = app.replies_of(m.id);
        std::size_t count = replies ? replies->size() : 0;
        double bh = std::max(frame.text->line_height(13) + 2 * mt.pad_h, 38 * s);
        Rect box{text_x, y + 2 * s, text_w, bh};
        bool open = app.open_thread == m.id;
        if (open)
            canvas.fill_rounded(box, 10 * s, c.accent.alpha_scaled(0.22f));
        else
            surface::card(canvas, theme, box, 10 * s, 0.35);
        double x = box.left() + 10 * s;
        std::vector<std::string> authors;
        std::int64_t newest = 0;
        if (replies) {
            for (const MessageInfo* r : *replies) {
                newest = std::max(newest, r->time);
                if (authors.size() < 3 &&
                    std::find(authors.begin(), authors.end(), r->author) == authors.end())
                    authors.push_back(r->author);
            }
        }
        for (size_t i = 0; i < authors.size(); ++i)
            draw_person_avatar(canvas, frame, app.find_person(authors[i]),
                               {x + 11 * s + i * 17 * s, box.center().y}, 11 * s,
                               open ? c.window : c.lift(0.35), false);
        x += authors.empty() ? 0 : 22 * s + (authors.size() - 1) * 17 * s + 8 * s;
        std::string last = fmt::format("last reply {}", time_of_day(newest));
        double last_w = text_width(frame, last, 11);
        text_at(canvas, frame, last, box.right() - 12 * s - last_w, box.center().y, 11, 0, c.text_muted);
        std::string label = fmt::format("{} {}", count, count == 1 ? "reply" : "replies");
        text_at(canvas, frame, fit_ellipsis(*frame.text, label, 13, 2, box.right() - 24 * s - last_w - x), x,
                box.center().y, 13, 2, c.accent_text);
        frame.add_region(canvas, box, target::with(target::open_thread, m.id));
    }
}

void draw_empty_channel(Canvas& canvas, Frame& frame, const ChatApp& app, const Rect& list) {
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    double s = theme.interface_scale;
    const ChannelRow* row = app.find_channel(app.current_channel);
    std::string name = row ? row->info.name : std::string();
    double cx = list.center().x;
    double cy = list.top() + std::min(list.height / 2, 220 * s);
    canvas.fill_circle({cx, cy}, 30 * s, c.lift(0.35));
    double w = text_width(frame, "#", 30, 3);
    text_at(canvas, frame, "#", cx - w / 2, cy, 30, 3, c.text_muted);
    std::string title = fit_ellipsis(*frame.text, "#" + name, 20, 3, list.width - 32 * s);
    w = text_width(frame, title, 20, 3);
    text_at(canvas, frame, title, cx - w / 2, cy + 46 * s, 20, 3, c.text);
    std::string hint = app.may_write()
                           ? fmt::format("This is the start of #{}. Write the first message to begin.", name)
                           : fmt::format("There are no messages in #{} yet.", name);
    hint = fit_ellipsis(*frame.text, hint, 13, 0, list.width - 32 * s);
    w = text_width(frame, hint, 13);
    text_at(canvas, frame, hint, cx - w / 2, cy + 76 * s, 13, 0, c.text_muted);
}

void draw_day_pill(Canvas& canvas, Frame& frame, const ChatApp& app, const Rect& list, double origin) {
    const kivo_ui::Theme& theme = *frame.theme;
    double s = theme.interface_scale;
    const auto& shown = app.shown_messages();
    std::string label = shown.empty() ? "Today" : day_label(shown.front()->time);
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
    canvas.fill_rounded(pill.inset(-3 * s, -3 * s), 12 * s + 3 * s, kivo_ui::Color{0, 0, 0, 0.29f});
    canvas.fill_rounded(pill, 12 * s, theme.colors.accent);
    frame.text->draw_text_weighted(
        canvas, label, {pill.center().x - ts.width / 2, pill.center().y - ts.height / 2}, 12.5, 2, white);
    Rect region{pill.left(), pill.center().y - 22 * s, pill.width, 44 * s};
    frame.add_region(canvas, region, std::string(target::jump_to_latest));
}

}  // namespace

void draw_conversation(Canvas& canvas, Frame& frame, ChatApp& app, const Rect& main, double list_bottom) {
    const kivo_ui::Theme& theme = *frame.theme;
    double s = theme.interface_scale;
    canvas.fill_rect(main, theme.colors.window);
    Rect list = Rect::from_ltrb(main.left(), main.top() + 60 * s, main.right(),
                                std::max(main.top() + 60 * s, list_bottom));

    canvas.push_clip(list);
    const auto& shown = app.shown_messages();
    if (shown.empty()) {
        app.rows_mut().clear();
        place_list(app.scroll, list.top(), list.bottom(), list_top_padding * s, std::nullopt);
        draw_empty_channel(canvas, frame, app, list);
    } else {
        double text_w = std::max(list.width - 88 * s, 80 * s);
        build_rows(app, frame, text_w);
        const std::vector<RowLayout>& rows = app.rows();
        double content = list_top_padding * s;
        std::optional<double> jump_centre;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (app.jump_target && shown[i]->id == *app.jump_target)
                jump_centre = content + rows[i].height() / 2;
            content += rows[i].height();
        }
        double origin = place_list(app.scroll, list.top(), list.bottom(), content, jump_centre);
        draw_day_pill(canvas, frame, app, list, origin);
        double y = origin + list_top_padding * s;
        for (size_t i = 0; i < rows.size(); ++i) {
            double h = rows[i].height();
            // Rows outside the list are skipped entirely.
            if (y + h >= list.top() && y <= list.bottom())
                draw_row(canvas, frame, app, *shown[i], rows[i], list, y);
            y += h;
            if (y > list.bottom()) break;
        }
    }
    if (!app.scroll.follow_latest) draw_jump_pill(canvas, frame, list);
    canvas.pop_clip();
    draw_header(canvas, frame, app, main);
}

void draw_navigation_button(Canvas& canvas, Frame& frame, const ChatApp& app, const Rect& main) {
    const kivo_ui::Theme& theme = *frame.theme;
    double s = theme.interface_scale;
    bool hidden = app.narrow || !app.sidebar_slide.target_visible(app.narrow);
    if (!hidden || (app.compact && app.open_thread)) return;
    Rect button{main.left() + 12 * s, main.top() + 30 * s - 16 * s, 32 * s, 32 * s};
    surface::card(canvas, theme, button, 8 * s, 0.72);
    double size = theme.metrics.title_size / s;
    double w = text_width(frame, "☰", size);
    text_at(canvas, frame, "☰", button.center().x - w / 2, button.center().y, size, 0, theme.colors.text);
    frame.add_region(canvas, button, std::string(target::toggle_navigation));
}

}  // namespace chat::app
