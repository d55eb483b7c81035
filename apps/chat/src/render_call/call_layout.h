#pragma once

// Where the call lies in one frame: the stage (header, tiles or the
// featured screen with its filmstrip, the control bar) when the call is
// expanded, else the floating card (content rectangle, chrome, roster,
// buttons). Computed by the layout pass; the views only paint it.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "apps/chat/src/render_call/call_scene.h"
#include "platform/ui/floating_placement.h"
#include "platform/ui/geometry.h"
#include "platform/ui/text_renderer.h"
#include "platform/ui/theme.h"

namespace chat::render_call {

struct CallButton {
    kivo_ui::Rect rect;
    CallHit hit = CallHit::Mute;
    std::string label;
    bool pressed = false;
    bool enabled = true;
    bool destructive = false;
    bool operator==(const CallButton&) const = default;
};

struct StageLayout {
    kivo_ui::Rect content;
    kivo_ui::Point title_centre;  // the title's and the count line's centres
    kivo_ui::Point count_centre;
    std::string count_line;
    kivo_ui::Rect area;
    bool featured = false;
    kivo_ui::Rect featured_rect;
    std::vector<kivo_ui::Rect> tiles;  // one per scene tile, in tile order
    kivo_ui::Rect self_view;
    kivo_ui::Rect bar;
    std::vector<CallButton> buttons;
    bool operator==(const StageLayout&) const = default;
};

struct CardLayout {
    kivo_ui::Rect video;
    kivo_ui::Rect card;
    kivo_ui::Rect surface;  // the card grown by 8 on every side
    kivo_ui::Rect grip;
    kivo_ui::Rect roster_line;
    std::string roster_text;
    std::string count_text;
    std::vector<kivo_ui::Point> roster_cells;  // centres, one per shown participant
    std::vector<std::size_t> roster_tiles;     // the tile each cell shows
    std::vector<CallButton> buttons;
    double footer = 116;
    kivo_ui::FloatingPlacement::Presentation presentation;
    bool operator==(const CardLayout&) const = default;
};

struct CallLayout {
    kivo_ui::Rect content;       // what the stage covers
    kivo_ui::Rect card_content;  // where the card floats and docks
    std::optional<StageLayout> stage;
    // The card's geometry whenever the call is collapsed; whether it is
    // drawn in the window is `card_in_window`.
    std::optional<CardLayout> card;
    bool card_in_window = false;
    bool operator==(const CallLayout&) const = default;
};

// --- The stage's rules, each on its own so tests can hold them to numbers.

// The stage's side padding, clamp(width × 0.05, 16, 40) at scale 1.
double stage_padding(double content_width, double scale);
// Nobody presenting: the columns with the best score, rows centred.
std::vector<kivo_ui::Rect> grid_layout(const kivo_ui::Rect& area, std::size_t count, double scale);
// The column count the grid chooses (0 when the area holds no tiles).
std::size_t grid_columns(double width, double height, std::size_t count, double scale);
struct Featured {
    kivo_ui::Rect stage;
    std::vector<kivo_ui::Rect> strip;
};
// Someone presenting: the featured stage above one row of filmstrip tiles.
Featured featured_layout(const kivo_ui::Rect& area, std::size_t count, double scale);

// The roster line of the card: "▾ 4 in call · peer-to-peer".
std::string roster_line_text(bool roster_expanded, std::size_t tiles, std::size_t roster_participants);
// The count line under the stage's title.
std::string stage_count_line(const CallScene& scene);
// The card's footer height for the roster animation value t.
double card_footer(double t, double scale);
// The card's buttons for a card of `card` (only mute and deafen below 300).
std::vector<CallButton> card_buttons(const CallScene& scene, const kivo_ui::Rect& card, double scale);

// The attached card's content size for a content rectangle.
kivo_ui::Size attached_video_size(const kivo_ui::Rect& content);
// The chrome around the card's content for the roster value t.
kivo_ui::Insets card_chrome(double t, double scale);
// The card around a content rectangle, and the desktop surface around it.
kivo_ui::Rect card_rect(const kivo_ui::Rect& video, double t, double scale);
kivo_ui::Rect surface_rect(const kivo_ui::Rect& card, double scale);

// The whole call for one frame: the stage over `content`, or the card
// floating over `card_content`.
CallLayout lay_out_call(const CallScene& scene, const CallWindowState& window, const kivo_ui::Rect& content,
                        const kivo_ui::Rect& card_content, const kivo_ui::Theme& theme,
                        kivo_ui::TextRenderer& text);

}  // namespace chat::render_call
