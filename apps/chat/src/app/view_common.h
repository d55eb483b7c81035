#pragma once

// Drawing helpers the shell's views share: avatars with presence, palette
// and presence colours, and text placed by its left edge and centre line.

#include <optional>
#include <string_view>

#include "apps/chat/src/doc/read_model.h"
#include "platform/ui/canvas.h"
#include "platform/ui/frame.h"
#include "platform/ui/theme.h"

namespace chat::app {

kivo_ui::Color presence_color(const kivo_ui::Theme& theme, PersonStatus status);

// A filled circle in `fill` with the initials in white, and, when a status is
// given, a presence dot of radius 0.32 r at (cx + 0.72 r, cy + 0.72 r) over a
// ring of the surface colour.
void draw_avatar(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, kivo_ui::Point centre, double radius,
                 kivo_ui::Color fill, std::string_view initials, std::optional<PersonStatus> status,
                 kivo_ui::Color surface);

// The avatar of a person id, falling back to a neutral circle for strangers.
void draw_person_avatar(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const PersonInfo* person,
                        kivo_ui::Point centre, double radius, kivo_ui::Color surface,
                        bool with_presence = true);

// Draws one line of text whose vertical centre is `centre_y`; returns its width.
double text_at(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, std::string_view text, double x,
               double centre_y, double size, int weight, kivo_ui::Color color);
double text_width(kivo_ui::Frame& frame, std::string_view text, double size, int weight = 0);

}  // namespace chat::app
