/*
 * Paints the sidebar from the layout computed for the frame and registers the hit regions as it
 * draws. draw_sidebar fills the panel, draws the identity bar and the header for the current mode,
 * then clips to the layout's limit. Inside the clip it visits `lines` in order and dispatches on
 * each variant type; channel rows go to the inbox or workspace painter by `inbox_mode`. Text
 * sizes, weights and badge geometry repeat those the layout pass measured, so a change to one side
 * needs the same change on the other. Regions are added in drawing order, and a region added later
 * lies above earlier ones; this ordering is what lets the rename field take clicks over its row.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <type_traits>
#include <variant>

#include "apps/chat/src/app/catalog.h"
#include "apps/chat/src/app/chat_services.h"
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

// Opaque white, used for the badge's count text.
constexpr Color white{1, 1, 1, 1};

// Converts each byte with std::toupper, so bytes of multi-byte UTF-8 characters are unchanged
// under the C locale.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return out;
}

// Count badge from `right - text width - 22` to `right - 8`, centred on cy.
void draw_count_badge(Canvas& canvas, Frame& frame, std::uint32_t count, double right, double cy) {
    // The badge is the text width plus 14*s wide, at least 18*s tall, and fully rounded. Example:
    // a count with a text width of 13 at s = 1 and right = 200 gives a badge from 165 to 192.
    const kivo_ui::Theme& theme = *frame.theme;
    double s = theme.interface_scale;
    std::string text = fmt::format("{}", count);
    kivo_ui::TextSize ts = frame.text->measure(text, 11);
    double h = std::max(ts.height + 4 * s, 18 * s);
    Rect badge = Rect::from_ltrb(right - ts.width - 22 * s, cy - h / 2, right - 8 * s, cy + h / 2);
    canvas.fill_rounded(badge, h / 2, theme.colors.accent);
    frame.text->draw_text(canvas, text, {badge.center().x - ts.width / 2, cy - ts.height / 2}, 11, white);
}

// The inline rename field: its box, and the text field laid out in it,
// which shows its own selection and caret.
void draw_rename_field(Canvas& canvas, Frame& frame, const FrameLayout& layout) {
    // Dereferences the optional; both callers check `layout.sidebar.rename` first.
    const RenameFieldLayout& place = *layout.sidebar.rename;
    const kivo_ui::Theme& theme = *frame.theme;
    double s = theme.interface_scale;
    canvas.fill_rounded(place.box, 5 * s, theme.colors.input_fill);
    canvas.stroke_rounded(place.box, 5 * s, 1.4 * s, theme.colors.focus);
    // The text field draws its own text, selection and caret inside the box. Its bounds are
    // expected to match `place.field`.
    layout.fields->rename.draw(canvas, theme);
    // Added after the row's or header's region, so it lies above them.
    frame.add_region(canvas, place.box, std::string(target::rename));
}

bool renaming(const ChatState& state, RenameKind kind, std::string_view id) {
    return state.rename_target && state.rename_target->kind == kind && state.rename_target->id == id;
}

void draw_identity_bar(Canvas& canvas, Frame& frame, const ChatState& state, const IdentityBarLayout& place) {
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    double s = theme.interface_scale;
    canvas.fill_rect(place.bar, c.lift(0.2));
    surface::separator(canvas, theme, place.bar.left(), place.bar.right(), place.bar.top());

    const PersonInfo* me = state.find_person(state.local_user);
    // Falls back to palette index 0 when the local user is not among the known people.
    Color avatar_fill = c.palette_color(me ? static_cast<size_t>(me->color_idx) : 0);
    draw_avatar(canvas, frame, place.avatar, place.avatar_radius, avatar_fill, state.local_initials,
                PersonStatus::Online, c.lift(0.2));

    if (state.call.in_call) {
        // Holds a reference to a rect inside `place`, valid for this call only.
        struct Toggle {
            std::string_view glyph;
            bool on;
            std::string_view id;
            const Rect& rect;
        };
        // The same order and glyphs as identity_bar, so each rect gets the glyph it was sized for.
        Toggle toggles[2] = {
            {state.call.deafened ? "🔕" : "🎧", state.call.deafened, target::call_deafen, place.deafen},
            {state.call.muted ? "🔇" : "🎤", state.call.muted, target::call_mute, place.mute}};
        for (const Toggle& t : toggles) {
            // An active toggle is filled with the danger colour, and an inactive one is drawn as a
            // card.
            if (t.on)
                canvas.fill_rounded(t.rect, 8 * s, c.danger);
            else
                surface::card(canvas, theme, t.rect, 8 * s, 0.72);
            double gw = text_width(frame, t.glyph, 14);
            text_at(canvas, frame, t.glyph, t.rect.center().x - gw / 2, t.rect.center().y, 14, 0, c.text);
            frame.add_region(canvas, t.rect, std::string(t.id));
        }
    }
    // The status line starts one name-line height below the name's top left.
    double name_h = frame.text->line_height(13);
    frame.text->draw_text_weighted(canvas,
                                   fit_ellipsis(*frame.text, state.local_name, 13, 2, place.text_room),
                                   place.name, 13, 2, c.text);
    std::string status = t(state.call.in_call ? "chat-identity-in-voice" : "chat-identity-available");
    frame.text->draw_text(canvas, fit_ellipsis(*frame.text, status, 11, 0, place.text_room),
                          {place.name.x, place.name.y + name_h}, 11, c.text_muted);
}

void draw_channel_row(Canvas& canvas, Frame& frame, const ChatState& state, const FrameLayout& layout,
                      const SidebarChannel& line) {
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    double s = theme.interface_scale;
    const ChannelRow& row = state.channels[line.channel];
    bool voice = row.info.kind == ChannelKind::Voice;

    // A row being swiped slides left over a red strip holding the bin.
    if (line.shift > 1) {
        canvas.fill_rounded(line.rect, 8 * s, c.danger.alpha_scaled(0.9f));
        double w = text_width(frame, "🗑", 14);
        text_at(canvas, frame, "🗑", line.rect.right() - 30 * s - w / 2, line.rect.center().y, 14, 0,
                c.on_danger);
    }
    Rect r = line.rect.translated(-line.shift, 0);
    if (line.shift > 1) canvas.fill_rounded(r, 8 * s, c.sidebar);

    // Voice channels never show as selected.
    bool selected = !voice && row.info.id == state.current_channel;
    if (selected) {
        canvas.fill_rounded(r, 8 * s, c.selection);
        canvas.fill_rounded({r.left(), r.center().y - 10 * s, 4 * s, 20 * s}, 2 * s, c.accent);
    }
    std::string_view glyph = voice ? "🔊" : "#";
    double gw = text_width(frame, glyph, 14);
    // On the selection fill the muted glyph would all but vanish.
    Color glyph_colour = selected ? contrast_fix(c.text_muted, c.selection, 3.0) : c.text_muted;
    // Centres the glyph 14*s from the shifted row's left edge.
    text_at(canvas, frame, glyph, r.left() + 10 * s - gw / 2 + 4 * s, r.center().y, 14, 0, glyph_colour);

    auto participants = state.voice.find(row.info.id);
    // Same test as channel_lines, so the marker drawn matches the room reserved for the name.
    bool live = voice && participants != state.voice.end() && !participants->second.empty();
    if (live)
        canvas.fill_circle({r.right() - 16 * s, r.center().y}, 4 * s, c.success);
    else if (row.unread > 0)
        draw_count_badge(canvas, frame, row.unread, r.right(), r.center().y);
    // The row's own target lies below the rename field's, so that a click
    // in the field reaches the field.
    frame.add_region(canvas, line.rect,
                     target::with(voice ? target::voice_channel : target::channel, row.info.id));
    // Both checks must hold; otherwise the name is drawn as usual.
    if (renaming(state, RenameKind::Channel, row.info.id) && layout.sidebar.rename) {
        draw_rename_field(canvas, frame, layout);
    } else {
        // Selected rows get contrast-corrected text, unread rows full text colour, and all others
        // muted text; unread rows are also bold.
        Color name_colour = selected         ? contrast_fix(c.text, c.selection, 4.5)
                            : row.unread > 0 ? c.text
                                             : c.text_muted;
        int weight = row.unread > 0 ? 2 : 0;
        text_at(canvas, frame,
                fit_ellipsis(*frame.text, row.info.name, 14, weight, line.name_end - line.name_x),
                line.name_x, r.center().y, 14, weight, name_colour);
    }
}

void draw_participant(Canvas& canvas, Frame& frame, const ChatState& state, const SidebarLayout& sidebar,
                      const SidebarParticipant& line) {
    const kivo_ui::Colors& c = frame.theme->colors;
    double s = frame.theme->interface_scale;
    // at() needs the channel in `voice`; the layout only emits participants for channels it found
    // there.
    const CallParticipant& p = state.voice.at(state.channels[line.channel].info.id)[line.participant];
    const PersonInfo& person = state.people[line.person];
    double cy = line.avatar.y;
    // The talking ring is drawn only when the participant is not muted.
    if (p.talking && !p.muted) canvas.stroke_circle(line.avatar, 11.5 * s, 2 * s, c.success);
    draw_person_avatar(canvas, frame, &person, line.avatar, 9 * s, c.sidebar, false);
    text_at(canvas, frame, fit_ellipsis(*frame.text, person.name, 12, 0, line.name_room), line.name_x, cy, 12,
            0, p.muted ? c.text_muted : c.text);
    // Mute takes precedence over deafen when both are set.
    std::string_view trailing = p.muted ? "🔇" : p.deafened ? "🎧" : "";
    if (!trailing.empty()) {
        double w = text_width(frame, trailing, 11);
        text_at(canvas, frame, trailing, sidebar.rect.right() - 18 * s - w, cy, 11, 0,
                p.muted ? c.danger : c.text_muted);
    }
}

void draw_category(Canvas& canvas, Frame& frame, const ChatState& state, const FrameLayout& layout,
                   const SidebarCategory& line) {
    const kivo_ui::Colors& c = frame.theme->colors;
    double s = frame.theme->interface_scale;
    const CategoryInfo& cat = state.categories[line.category];
    double cy = line.header.center().y;
    // The arrow reflects the collapsed state.
    text_at(canvas, frame, cat.collapsed ? "▸" : "▾", line.header.left() + 8 * s, cy, 10, 0, c.text_muted);
    double pw = text_width(frame, "+", 16);
    text_at(canvas, frame, "+", line.plus.center().x - pw / 2, cy, 16, 0, c.text_muted);
    // The toggle region covers the header except the "+" square, which gets its own add-channel
    // region keyed by workspace and category.
    frame.add_region(
        canvas,
        Rect::from_ltrb(line.header.left(), line.header.top(), line.plus.left(), line.header.bottom()),
        target::with(target::category_toggle, cat.id));
    frame.add_region(canvas, line.plus,
                     target::with(target::add_channel, state.current_workspace + ":" + cat.id));
    // Above the header's targets, so that a click in the field reaches it.
    if (renaming(state, RenameKind::Category, cat.id) && layout.sidebar.rename)
        draw_rename_field(canvas, frame, layout);
    else
        text_at(canvas, frame, fit_ellipsis(*frame.text, upper(cat.name), 10.5, 2, line.name_room),
                line.name_x, cy, 10.5, 2, c.text_muted);
}

void draw_workspace_header(Canvas& canvas, Frame& frame, const ChatState& state, const SidebarLayout& place) {
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    const kivo_ui::Metrics& m = theme.metrics;
    double s = theme.interface_scale;
    const Rect& sidebar = place.rect;
    const WorkspaceInfo* ws = state.find_workspace(state.current_workspace);
    std::string title = fmt::format("{} channels", ws ? ws->name : std::string());
    // Present only when the layout placed it, which needs the local user to be in the workspace.
    if (place.presence_chip) {
        const Rect& chip = *place.presence_chip;
        surface::card(canvas, theme, chip, 9 * s, 0.72);
        canvas.fill_circle({chip.left() + m.pad_h + 3 * s, chip.center().y}, 3.5 * s, c.success);
        double tx = chip.left() + m.pad_h + 12 * s;
        text_at(canvas, frame,
                fit_ellipsis(*frame.text, presence_chip_text(state), 10.5, 0, chip.right() - m.pad_h - tx),
                tx, chip.center().y, 10.5, 0, c.text_muted);
    }
    // Drawn at the size and weight the layout used to decide the chip's position.
    text_at(canvas, frame, fit_ellipsis(*frame.text, title, m.title_size / s, 2, place.title_room),
            place.title_x, place.title_centre_y, m.title_size / s, 2, c.text);
    // The sync indicator: connected peers, or "offline".
    if (place.sync_centre_y && state.sync_status) {
        double left = place.title_x;
        double right = sidebar.right() - m.inset;
        // Any status other than exactly "offline" counts as connected.
        bool connected = *state.sync_status != "offline";
        canvas.fill_circle({left + 3.5 * s, *place.sync_centre_y}, 3.5 * s,
                           connected ? c.success : c.text_muted);
        double tx = left + 13 * s;
        text_at(canvas, frame, fit_ellipsis(*frame.text, *state.sync_status, 10.5, 0, right - tx), tx,
                *place.sync_centre_y, 10.5, 0, c.text_muted);
    }
    // At the y the layout left after the title, chip and sync lines.
    surface::separator(canvas, theme, sidebar.left() + 12 * s, sidebar.right() - 12 * s, place.separator_y);

    std::string add = t("chat-sidebar-add-category");
    const Rect& chip = place.add_category;
    // Measured again with the layout's string and size, so the text centres in the chip the layout
    // sized.
    kivo_ui::TextSize add_ts = frame.text->measure(add, 11);
    surface::card(canvas, theme, chip, 7 * s, 0.35);
    frame.text->draw_text(canvas, add,
                          {chip.center().x - add_ts.width / 2, chip.center().y - add_ts.height / 2}, 11,
                          c.text_muted);
    frame.add_region(canvas, chip, target::with(target::add_category, state.current_workspace));
}

void draw_inbox_header(Canvas& canvas, Frame& frame, const SidebarLayout& place) {
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    double s = theme.interface_scale;
    const Rect& sidebar = place.rect;
    frame.text->draw_text_weighted(canvas, fit_ellipsis(*frame.text, "Inbox", 17, 3, place.inbox_room),
                                   {place.inbox_x, sidebar.top() + 13 * s}, 17, 3, c.text);
    frame.text->draw_text(
        canvas, fit_ellipsis(*frame.text, "Conversations across Kivo workspaces", 10.5, 0, place.inbox_room),
        {place.inbox_x, sidebar.top() + 36 * s}, 10.5, c.text_muted);
    // Above the 68*s where inbox_mode starts placing lines.
    surface::separator(canvas, theme, sidebar.left() + 12 * s, sidebar.right() - 12 * s,
                       sidebar.top() + 58 * s);
}

void draw_inbox_row(Canvas& canvas, Frame& frame, const ChatState& state, const SidebarChannel& line) {
    const kivo_ui::Colors& c = frame.theme->colors;
    double s = frame.theme->interface_scale;
    const ChannelRow& row = state.channels[line.channel];
    const Rect& r = line.rect;
    // Inbox rows are only text channels, so the check needs no kind test.
    bool selected = row.info.id == state.current_channel;
    if (selected) {
        canvas.fill_rounded(r, 8 * s, c.accent.alpha_scaled(0.22f));
        canvas.fill_rounded({r.left(), r.center().y - 10 * s, 4 * s, 20 * s}, 2 * s, c.accent);
    }
    // Unlike the workspace row, the '#' starts at 10*s rather than being centred.
    text_at(canvas, frame, "#", r.left() + 10 * s, r.center().y, 14, 0, c.text_muted);
    if (row.unread > 0) draw_count_badge(canvas, frame, row.unread, r.right(), r.center().y);
    int weight = row.unread > 0 ? 2 : 0;
    text_at(canvas, frame,
            fit_ellipsis(*frame.text, row.info.name, 13.5, weight, line.name_end - line.name_x), line.name_x,
            r.center().y, 13.5, weight, row.unread > 0 || selected ? c.text : c.text_muted);
    // Inbox rows register under the text channel target only.
    frame.add_region(canvas, r, target::with(target::channel, row.info.id));
}

}  // namespace

void draw_sidebar(Canvas& canvas, Frame& frame, const ChatState& state, const FrameLayout& layout,
                  const Rect& sidebar) {
    const kivo_ui::Theme& theme = *frame.theme;
    const SidebarLayout& place = layout.sidebar;
    canvas.fill_rect(sidebar, theme.colors.sidebar);
    // The border is on the right edge, between the sidebar and the content.
    kivo_ui::chrome::shell::panel_border(canvas, theme, sidebar, kivo_ui::chrome::shell::Edge::Right);
    // Drawn outside the clip, since the clip ends at the bar's top.
    if (place.identity) draw_identity_bar(canvas, frame, state, *place.identity);
    if (state.inbox_mode)
        draw_inbox_header(canvas, frame, place);
    else
        draw_workspace_header(canvas, frame, state, place);
    // Lines that cross the limit are cut at the identity bar's top.
    canvas.push_clip(Rect::from_ltrb(sidebar.left(), sidebar.top(), sidebar.right(), place.limit));
    for (const SidebarLine& line : place.lines) {
        std::visit(
            [&](const auto& l) {
                using L = std::decay_t<decltype(l)>;
                if constexpr (std::is_same_v<L, SidebarCategory>)
                    draw_category(canvas, frame, state, layout, l);
                else if constexpr (std::is_same_v<L, SidebarParticipant>)
                    draw_participant(canvas, frame, state, place, l);
                else if constexpr (std::is_same_v<L, InboxHeading>)
                    text_at(canvas, frame,
                            fit_ellipsis(*frame.text, upper(state.workspaces[l.workspace].name), 10, 2,
                                         place.inbox_room),
                            place.inbox_x, l.centre_y, 10, 2, theme.colors.text_muted.alpha_scaled(0.78f));
                else if (state.inbox_mode)
                    draw_inbox_row(canvas, frame, state, l);
                else
                    draw_channel_row(canvas, frame, state, layout, l);
            },
            line);
    }
    // Restores the clip pushed above before anything else is drawn.
    canvas.pop_clip();
}

}  // namespace chat::app
