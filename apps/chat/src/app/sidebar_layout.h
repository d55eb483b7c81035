#pragma once

// Where the sidebar's pieces lie for one frame: the identity bar, the
// workspace title with its presence chip, the add-category chip, and one
// line per category header, channel row and voice participant (or, in the
// Inbox, per workspace heading and conversation) down to the identity bar.
// The layout pass computes it from the state; the sidebar view only paints
// what it places.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/ui/geometry.h"
#include "platform/ui/text_renderer.h"
#include "platform/ui/theme.h"

namespace chat::app {

struct ChatState;

// The identity bar along the sidebar's bottom.
struct IdentityBarLayout {
    kivo_ui::Rect bar;
    kivo_ui::Point avatar;
    double avatar_radius = 16;
    // The deafen and mute toggles during a call, right to left; empty rects
    // outside a call.
    kivo_ui::Rect deafen;
    kivo_ui::Rect mute;
    kivo_ui::Point name;  // the name's top left; the status line follows it
    double text_room = 0;
    bool operator==(const IdentityBarLayout&) const = default;
};

// A category header: the toggle covers all but the "+" square.
struct SidebarCategory {
    std::size_t category = 0;  // index into the state's categories
    kivo_ui::Rect header;
    kivo_ui::Rect plus;
    double name_x = 0;
    double name_room = 0;
    bool operator==(const SidebarCategory&) const = default;
};

// A channel row (workspace mode or Inbox). `rect` is where the row rests;
// a swipe in progress draws it `shift` to the left.
struct SidebarChannel {
    std::size_t channel = 0;  // index into the state's channels
    kivo_ui::Rect rect;
    double shift = 0;
    double name_x = 0;
    double name_end = 0;
    bool operator==(const SidebarChannel&) const = default;
};

// A person in a voice channel, on a line under the channel's row.
struct SidebarParticipant {
    std::size_t channel = 0;      // index into the state's channels
    std::size_t participant = 0;  // index into that channel's voice participants
    std::size_t person = 0;       // index into the state's people
    kivo_ui::Point avatar;
    double name_x = 0;
    double name_room = 0;
    bool operator==(const SidebarParticipant&) const = default;
};

// A workspace's heading in the Inbox.
struct InboxHeading {
    std::size_t workspace = 0;  // index into the state's workspaces
    double centre_y = 0;
    bool operator==(const InboxHeading&) const = default;
};

using SidebarLine = std::variant<SidebarCategory, SidebarChannel, SidebarParticipant, InboxHeading>;

// The inline rename field: its box and the text field inside.
struct RenameFieldLayout {
    kivo_ui::Rect box;
    kivo_ui::Rect field;
    bool operator==(const RenameFieldLayout&) const = default;
};

struct SidebarLayout {
    kivo_ui::Rect rect;
    std::optional<IdentityBarLayout> identity;
    // Lines are clipped above this y (the identity bar's top).
    double limit = 0;

    // Workspace mode: the title line, the presence chip (beside the title
    // or below it), the sync line, the separator and the add-category chip.
    double title_x = 0;
    double title_centre_y = 0;
    double title_room = 0;
    std::optional<kivo_ui::Rect> presence_chip;
    std::optional<double> sync_centre_y;
    double separator_y = 0;
    kivo_ui::Rect add_category;

    // Inbox mode: the text column's left edge and width.
    double inbox_x = 0;
    double inbox_room = 0;

    std::vector<SidebarLine> lines;  // in drawing order
    std::optional<RenameFieldLayout> rename;

    bool operator==(const SidebarLayout&) const = default;
};

// Lays the sidebar out in `sidebar` for the state.
SidebarLayout layout_sidebar(const ChatState& state, kivo_ui::TextRenderer& text, const kivo_ui::Theme& theme,
                             const kivo_ui::Rect& sidebar);

// The text of the presence chip ("3 people online").
std::string presence_chip_text(const ChatState& state);

}  // namespace chat::app
