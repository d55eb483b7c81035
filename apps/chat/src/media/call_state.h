#pragma once

// The local user's side of a call, as plain values, and what the call
// logic asks of the application that holds it (`CallHost`). The operations
// over this state are in call_control.h; the continuation record is in
// call_continuation.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/src/doc/read_model.h"
#include "apps/chat/src/media/call_continuation.h"
#include "apps/chat/src/media/call_media.h"
#include "apps/chat/src/media/media_flow.h"
#include "apps/chat/src/media/media_transport.h"
#include "apps/chat/src/records/chat_action.h"
#include "platform/ui/floating_placement.h"

namespace chat {

// The audible cue player: whether cues sound at all, and the last one asked for.
struct CallCueState {
    bool enabled = true;
    CallCue last = CallCue::None;
    bool operator==(const CallCueState&) const = default;
};

// The floating call card: where it lies, what the desktop confirmed of its
// own surface, and the roster's expansion animation. Reset whenever a call
// is entered or left.
struct CallWindowState {
    kivo_ui::FloatingPlacement placement;
    bool detach_confirmed = false;
    bool detached_shown = false;
    // The card's desktop surface stays listed while the card is attached.
    bool surface_pinned = false;
    // A drag left the window; the toolkit takes this to open the surface.
    std::optional<kivo_ui::DetachRequest> pending_detach;
    // The roster's expansion, 0 collapsed to 1 expanded, moving linearly
    // toward `roster_expanded`; held still when pinned (screenshots).
    double roster_t = 0;
    bool roster_pinned = false;
    bool operator==(const CallWindowState&) const = default;
};

struct LocalCall {
    bool in_call = false;
    std::string call_channel;  // meaningful only while in_call
    // The call fills the main area; when false it is the floating card.
    bool call_expanded = false;
    bool roster_expanded = false;
    bool muted = false;
    bool deafened = false;
    bool audio_only = false;
    bool sharing_screen = false;
    // `sharing_screen` changed and the next update still has to publish it.
    bool share_state_dirty = false;
    // 0 whenever the user is not in a call, so a rejoin restarts at 0.
    std::uint64_t media_sequence = 0;
    CallCueState call_cue;
    std::optional<ChatCallContinuation> pending_continuation;
    // Set by an accepted continuation; the next update resumes it.
    bool resume_requested = false;
    // A leave asked for from outside the event handlers (the call view, the
    // control socket); the next update performs it.
    std::optional<std::string> pending_leave;
    // The channel last resumed from a continuation, for the continuity service.
    std::optional<std::string> resumed_channel;
    // A screen-capture grant asked for by a resume: its channel, and the
    // capture error it ended with, both for the continuity service.
    std::optional<std::string> resume_share_channel;
    std::optional<std::string> resume_share_error;
    CallWindowState window;
    bool operator==(const LocalCall&) const = default;
};

// What the call logic needs from the application around it. Everything is
// called on the UI thread.
class CallHost {
public:
    virtual ~CallHost() = default;
    // Applies a change to the document through the normal action path.
    virtual void dispatch(const ChatAction& action) = 0;
    // The toolkit's write permission.
    virtual bool may_write() const = 0;
    virtual const std::string& local_user() const = 0;
    virtual std::string current_workspace() const = 0;
    // Every channel of the document, in channel order.
    virtual std::vector<ChannelInfo> channels() const = 0;
    // Who the document lists in the call of a voice channel.
    virtual std::vector<CallParticipant> participants(std::string_view channel) const = 0;
    virtual void set_status(std::string text) = 0;
    virtual void request_redraw() = 0;
    // The media transport: it exists only while the local user is in a call,
    // so that an instance outside calls has no endpoint anyone could reach.
    // Null while there is none.
    virtual MediaTransport* transport() = 0;
    // Makes the transport when there is none yet and returns it; null when
    // this instance has no way to make one (screenshots, tests).
    virtual MediaTransport* open_transport() = 0;
    // Drops the transport: its endpoint stops listening and its peers are
    // forgotten.
    virtual void close_transport() = 0;
    virtual CallMedia& media() = 0;
    // The last accepted sequence per remote sender and kind.
    virtual SequenceTable& sequences() = 0;
};

}  // namespace chat
