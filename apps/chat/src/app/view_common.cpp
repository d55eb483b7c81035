/*
 * Drawing helpers the views share. Avatars go through the toolkit's Avatar widget, with the app's
 * person status mapped to the toolkit's presence. Text is placed by its left edge and vertical
 * centre. Every helper uses the Frame's text renderer, and the avatar helpers also use its theme,
 * so both pointers must be set before drawing.
 */
#include "apps/chat/src/app/view_common.h"

#include "platform/ui/widgets.h"

namespace chat::app {

kivo_ui::Color presence_color(const kivo_ui::Theme& theme, PersonStatus status) {
    switch (status) {
        case PersonStatus::Online:
            return theme.colors.success;
        case PersonStatus::Idle:
            return theme.colors.warning;
        case PersonStatus::Dnd:
            return theme.colors.danger;
        case PersonStatus::Offline:
            return theme.colors.neutral;
    }
    // A status value outside the four named ones falls out of the switch and gets the neutral
    // colour.
    return theme.colors.neutral;
}

void draw_avatar(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, kivo_ui::Point centre, double radius,
                 kivo_ui::Color fill, std::string_view initials, std::optional<PersonStatus> status,
                 kivo_ui::Color surface) {
    kivo_ui::Avatar::draw_at(canvas, *frame.text, centre, radius, fill, initials);
    // With no status only the circle and initials are drawn, with no presence dot.
    if (!status) return;
    kivo_ui::Presence presence = *status == PersonStatus::Online ? kivo_ui::Presence::Online
                                 : *status == PersonStatus::Idle ? kivo_ui::Presence::Idle
                                 : *status == PersonStatus::Dnd  ? kivo_ui::Presence::DoNotDisturb
                                                                 : kivo_ui::Presence::Offline;
    kivo_ui::Avatar::draw_presence(canvas, *frame.theme, centre, radius, presence, surface);
}

void draw_person_avatar(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const PersonInfo* person,
                        kivo_ui::Point centre, double radius, kivo_ui::Color surface, bool with_presence) {
    const kivo_ui::Theme& theme = *frame.theme;
    if (!person) {
        // A null person is drawn as a neutral circle showing "?" with no presence dot.
        draw_avatar(canvas, frame, centre, radius, theme.colors.neutral, "?", std::nullopt, surface);
        return;
    }
    draw_avatar(canvas, frame, centre, radius,
                theme.colors.palette_color(static_cast<size_t>(person->color_idx)), person->initials,
                with_presence ? std::optional<PersonStatus>(person->status) : std::nullopt, surface);
}

double text_at(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, std::string_view text, double x,
               double centre_y, double size, int weight, kivo_ui::Color color) {
    kivo_ui::TextSize ts = frame.text->measure_weighted(text, size, weight);
    frame.text->draw_text_weighted(canvas, text, {x, centre_y - ts.height / 2}, size, weight, color);
    return ts.width;
}

double text_width(kivo_ui::Frame& frame, std::string_view text, double size, int weight) {
    return frame.text->measure_weighted(text, size, weight).width;
}

}  // namespace chat::app
