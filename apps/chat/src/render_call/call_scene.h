#pragma once

// What the call view draws, as plain values the application builds from its
// state once per frame: the tiles, who presents, the controls' states and
// texts, and the pictures to show. The views read it and the layout; they
// never see the application.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/src/doc/read_model.h"
#include "apps/chat/src/media/call_media.h"
#include "apps/chat/src/media/call_state.h"
#include "platform/ui/image_codec.h"

namespace chat::render_call {

// One participant as the stage shows it. Talking is "unmuted": every
// client publishes talking as the negation of muted.
struct CallTile {
    std::string user;
    bool talking = false;
    bool muted = false;
    bool audio_only = false;
    bool sharing = false;
    std::string name;                  // display name
    std::optional<PersonInfo> person;  // absent for strangers
    bool operator==(const CallTile&) const = default;
};

// The control texts, from the text catalog.
struct CallLabels {
    std::string mute = "Mute";
    std::string unmute = "Unmute";
    std::string deafen = "Deafen";
    std::string undeafen = "Undeafen";
    std::string audio_only = "Audio only";
    std::string share_screen = "Share screen";
    std::string collapse = "Collapse";
    std::string leave = "Leave";
    bool operator==(const CallLabels&) const = default;
};

// The newest pictures, borrowed from the call media for one frame.
struct CallPictures {
    const PictureMap* camera = nullptr;
    const PictureMap* screen = nullptr;
    const kivo_ui::Image* self_view = nullptr;
};

struct CallScene {
    bool in_call = false;
    bool expanded = false;
    bool roster_expanded = false;
    bool muted = false;
    bool deafened = false;
    bool audio_only = false;
    bool sharing_screen = false;
    bool may_write = true;
    std::string channel;
    std::string title;  // the channel's name, or "Call"
    std::string local_user;
    // The document's roster of the call (the local user's entry included
    // when the document lists it).
    std::vector<CallParticipant> roster;
    // The local user first, then the others in roster order.
    std::vector<CallTile> tiles;
    std::optional<std::size_t> presenter;  // index into tiles
    std::optional<std::string> status_line;
    std::optional<std::string> hovered;  // the hovered target id
    double roster_t = 0;
    double interface_scale = 1;
    CallLabels labels;
    CallPictures pictures;
};

// The tiles of the call `call` is in, from the document's roster, the
// people the application knows and its display names.
using NameOf = std::function<std::string(std::string_view user)>;
std::vector<CallTile> call_tiles(const LocalCall& call, std::string_view local_user,
                                 const std::vector<CallParticipant>& roster,
                                 const std::vector<PersonInfo>& people, const NameOf& name_of);
// The local user when sharing, else the first other sharer in roster order.
std::optional<std::size_t> presenter_of(const std::vector<CallTile>& tiles);

// The hit kinds of the call's controls and the ids their regions carry.
enum class CallHit { Participants, Mute, Deafen, AudioOnly, ShareScreen, Expand, Leave };
std::string_view call_hit_id(CallHit hit);

// Regions the call view registers besides its controls. All begin with
// "chat.control:floating" or name a surface, so they get no accessibility
// node; the floating card's controls lie between `floating_begin` and
// `floating_end`, which keeps them out of the accessibility tree too.
inline constexpr std::string_view floating_begin = "chat.control:floating-call";
inline constexpr std::string_view floating_grip = "chat.control:floating-call-grip";
inline constexpr std::string_view floating_end = "chat.control:floating-call-end";
inline constexpr std::string_view stage_surface = "chat.control:call-stage";

}  // namespace chat::render_call
