#pragma once

// The local user's call: joining and leaving, the controls and their
// permission rules, publishing the controls into the document, reaching
// the other participants, the per-update media work and call continuity.
// Free functions over `LocalCall`, with the application behind `CallHost`.
//
// Joining, the mute, deafen and audio-only toggles, starting a share and
// `start_or_open_call` do nothing when the write permission is refused;
// leaving, stopping a share, `toggle_expanded` and `toggle_roster` are
// never refused.

#include <optional>
#include <string_view>

#include "apps/chat/src/media/call_continuation.h"
#include "apps/chat/src/media/call_state.h"

namespace chat {

// Leaves the running call of another channel first, enters the call, opens
// the media transport (a new one for a new channel), announces the call
// (join, the transport's ticket, controls), publishes the microphone,
// reaches the peers and plays the join cue. Joining the running call again
// only announces it again.
void join_call(LocalCall& call, CallHost& host, std::string_view channel);
void leave_call(LocalCall& call, CallHost& host);

// Outside a call these only change the local flags the next call starts with.
// Unmuting also undeafens; deafening also mutes.
void toggle_mute(LocalCall& call, CallHost& host);
void toggle_deafen(LocalCall& call, CallHost& host);
void toggle_audio_only(LocalCall& call, CallHost& host);

// Stops a running share at once; otherwise asks for a screen to share, and
// the share starts when the grant arrives (polled by `update_call`).
void toggle_screen_share(LocalCall& call, CallHost& host);
void toggle_expanded(LocalCall& call, CallHost& host);
void toggle_roster(LocalCall& call);

// In a call, flips between the stage and the card; otherwise joins the
// workspace's first voice channel, creating one named "Voice" when it has none.
void start_or_open_call(LocalCall& call, CallHost& host);

// Both only while in a call. The talking flag is always the negation of muted.
void publish_call_state(const LocalCall& call, CallHost& host);
void publish_screen_share(const LocalCall& call, CallHost& host);

// Connects to every other participant's ticket and names that participant
// as its peer right after, which is what lets the transport accept that
// participant's frames. Tickets already known return at once, so this runs
// on every update.
void connect_call_peers(const LocalCall& call, CallHost& host);

// The call part of every update: a pending leave, a requested resume, the
// share grant, the dirty share state, then the media pumps and up to 64
// received frames (or, outside a call, the teardown of all media and the
// closing of the transport).
void update_call(LocalCall& call, CallHost& host);

// The running call as a continuation payload; nothing outside a call, when
// the call's voice channel is unknown, or when the record would be invalid.
std::optional<ContinuationPayload> export_continuation(const LocalCall& call, CallHost& host);
// Takes a valid continuation of a voice channel of its workspace for the
// next update to resume; false (and nothing changed) otherwise.
bool accept_continuation(LocalCall& call, const CallHost& host, std::string_view bytes, std::uint32_t kind);

}  // namespace chat
