/*
 * Runs the local user's call. The free functions change flags on a `LocalCall` and publish them
 * into the document through `CallHost::dispatch`. `update_call` runs once per update and handles
 * deferred work in a fixed order: a pending leave, a requested resume, the share answer and the
 * dirty share state. It then pumps media, or, outside a call, tears the media down and closes the
 * transport. Entering a call opens the transport before its ticket is announced, and a plain leave
 * leaves closing to the next update. Screen sharing is asynchronous: a toggle or a resume asks,
 * and a later update polls the answer and starts the capture.
 */
#include "apps/chat/src/media/call_control.h"

#include <algorithm>
#include <utility>

#include "apps/chat/src/doc/ids.h"

namespace chat {

namespace {

// `call_cue.last` records every cue, whether or not it is played, so it reads the same with cues
// enabled or disabled.
void play_cue(LocalCall& call, CallHost& host, CallCue cue) {
    call.call_cue.last = cue;
    if (call.call_cue.enabled) host.media().play_cue(cue);
}

// Entering locally: what a join and a resume share. Muted and audio-only
// carry over from the previous call; deafness and a share do not.
void enter_call(LocalCall& call, std::string_view channel) {
    call.in_call = true;
    call.call_channel = std::string(channel);
    call.call_expanded = false;
    call.deafened = false;
    call.sharing_screen = false;
    call.window = {};
}

// `call_channel` keeps the old id, so readers check `in_call` first, as `publish_call_state` does;
// muted, deafened and audio-only stay as they were.
void exit_call(LocalCall& call) {
    call.in_call = false;
    call.call_expanded = false;
    call.sharing_screen = false;
    call.window = {};
}

// Announces the transport's current ticket, so peers can reach this
// instance (whose endpoint key may be new since the document last saw it).
void announce_ticket(const LocalCall& call, CallHost& host) {
    MediaTransport* transport = host.transport();
    // With no transport, or a transport without a ticket, nothing is dispatched; a join then
    // announces only JoinCall and the call state.
    if (!transport) return;
    if (std::optional<std::string> ticket = transport->ticket())
        host.dispatch({ChatAction::SetCallTicket{call.call_channel, host.local_user(), *ticket}});
}

void publish_microphone(CallHost& host) {
    if (MediaTransport* transport = host.transport()) transport->publish_kind(MediaKind::Microphone);
}

// The stops `publish_frame` performs when a medium cannot go on.
class CallMediaControls final : public MediaControls {
public:
    CallMediaControls(LocalCall& call, CallHost& host) : m_call(call), m_host(host) {}
    void set_status(std::string text) override { m_host.set_status(std::move(text)); }
    void stop_medium(MediaKind kind) override {
        switch (kind) {
            case MediaKind::Screen:
                // The share state is marked dirty rather than dispatched here, so it goes out from
                // `update_call` after the pump has returned.
                m_call.sharing_screen = false;
                if (MediaTransport* transport = m_host.transport()) m_host.media().stop_share(*transport);
                m_call.share_state_dirty = true;
                break;
            case MediaKind::Camera:
                m_host.media().stop_camera();
                break;
            case MediaKind::Microphone:
                m_host.media().stop_microphone();
                break;
        }
    }
    bool sharing_screen() const override { return m_call.sharing_screen; }

private:
    LocalCall& m_call;
    CallHost& m_host;
};

// Returns the first channel with this id, or nullopt when the host lists none.
std::optional<ChannelInfo> find_channel(const CallHost& host, std::string_view id) {
    for (ChannelInfo& channel : host.channels())
        if (channel.id == id) return std::move(channel);
    return std::nullopt;
}

// A grant answered: start capturing while still in a call. A failure is
// told only to the continuity service, and only for a resume's request.
void take_share_answer(LocalCall& call, CallHost& host, const ShareAnswer& answer) {
    // Every answer clears the resume marker, so only the answer that follows a resume's own
    // request is reported as a resume failure.
    bool for_resume = call.resume_share_channel.has_value();
    call.resume_share_channel.reset();
    if (!answer) {
        if (for_resume) call.resume_share_error = answer.error().message;
        return;
    }
    MediaTransport* transport = host.transport();
    // An answer that arrives after the call has ended, or while there is no transport, is dropped
    // without capturing.
    if (!call.in_call || !transport) return;
    if (!host.media().start_share(*transport, *answer)) return;
    call.sharing_screen = true;
    // `update_call` checks the dirty flag right after polling, so the share state is published in
    // the same update that took the grant.
    call.share_state_dirty = true;
}

void resume_continuation(LocalCall& call, CallHost& host) {
    // The flag is cleared before any early return, so one request triggers at most one attempt
    // rather than one per update.
    call.resume_requested = false;
    if (!call.pending_continuation) return;
    const ChatCallContinuation& record = *call.pending_continuation;
    if (call.in_call && call.call_channel == record.channel_id) return;
    // As for a join: a call of another channel does not keep its endpoint.
    if (call.in_call) host.close_transport();
    enter_call(call, record.channel_id);
    host.open_transport();
    // These are set after `enter_call`, which leaves deafened false. A record without the camera
    // facet resumes audio-only even when camera_muted is false.
    call.muted = record.controls.microphone_muted;
    call.audio_only = !record.media.camera || record.controls.camera_muted;
    // The document still lists the user, but under the ticket of the
    // instance that exported the call: announce this one's, or peers would
    // drop its frames.
    announce_ticket(call, host);
    publish_microphone(host);
    // When `request_share` returns false because a request is already pending, no resume marker is
    // set, so a failure of that request is not reported.
    if (record.media.screen_share && !record.controls.screen_share_paused && host.may_write()) {
        if (host.media().request_share()) call.resume_share_channel = record.channel_id;
    } else {
        call.sharing_screen = false;
        call.resumed_channel = record.channel_id;
    }
    host.request_redraw();
}

}  // namespace

void join_call(LocalCall& call, CallHost& host, std::string_view channel) {
    // A refused join changes nothing: the flags, the transport and the document all stay as they
    // were.
    if (!host.may_write()) return;
    const std::string& user = host.local_user();
    // Joining the running channel again skips both the leave and the close, so the same transport
    // is kept; the tests count one opening.
    if (call.in_call && call.call_channel != channel) {
        host.dispatch({ChatAction::LeaveCall{call.call_channel, user}});
        // A new call gets a new endpoint, so that the peers admitted for the
        // old one cannot reach this instance any more.
        host.close_transport();
    }
    enter_call(call, channel);
    // The endpoint listens only from here on: its ticket is what the
    // document tells the other participants.
    host.open_transport();
    // The order JoinCall, ticket, call state is fixed; the tests check it action by action.
    host.dispatch({ChatAction::JoinCall{call.call_channel, user}});
    announce_ticket(call, host);
    publish_call_state(call, host);
    publish_microphone(host);
    connect_call_peers(call, host);
    play_cue(call, host, CallCue::Join);
    host.request_redraw();
}

void leave_call(LocalCall& call, CallHost& host) {
    if (!call.in_call) return;
    host.dispatch({ChatAction::LeaveCall{call.call_channel, host.local_user()}});
    // Only the microphone is unpublished here. The transport and media stay until the next
    // `update_call` sees that the call has ended.
    if (MediaTransport* transport = host.transport()) transport->unpublish_kind(MediaKind::Microphone);
    exit_call(call);
    play_cue(call, host, CallCue::Leave);
    host.request_redraw();
}

void toggle_mute(LocalCall& call, CallHost& host) {
    if (!host.may_write()) return;
    call.muted = !call.muted;
    // Unmuting clears deafness. For example, muted and deafened becomes unmuted and undeafened,
    // while muting leaves deafened as it was.
    if (!call.muted) call.deafened = false;
    publish_call_state(call, host);
}

void toggle_deafen(LocalCall& call, CallHost& host) {
    if (!host.may_write()) return;
    call.deafened = !call.deafened;
    // Deafening forces muted, but undeafening does not unmute: muted and deafened becomes muted
    // and not deafened.
    if (call.deafened) call.muted = true;
    publish_call_state(call, host);
}

void toggle_audio_only(LocalCall& call, CallHost& host) {
    if (!host.may_write()) return;
    call.audio_only = !call.audio_only;
    // Outside a call `publish_call_state` returns at once, so only the flag changes.
    publish_call_state(call, host);
}

void toggle_screen_share(LocalCall& call, CallHost& host) {
    if (!call.in_call) return;
    // Stopping is not gated by permission and publishes at once instead of through the dirty flag.
    if (call.sharing_screen) {
        call.sharing_screen = false;
        if (MediaTransport* transport = host.transport()) host.media().stop_share(*transport);
        publish_screen_share(call, host);
        host.request_redraw();
        return;
    }
    if (!host.may_write()) return;
    // The result is not checked, and no resume marker is set. The grant is taken by a later
    // `update_call`, and a failure is not reported.
    host.media().request_share();
}

void toggle_expanded(LocalCall& call, CallHost& host) {
    call.call_expanded = !call.call_expanded;
    host.request_redraw();
}

void toggle_roster(LocalCall& call) {
    call.roster_expanded = !call.roster_expanded;
}

void start_or_open_call(LocalCall& call, CallHost& host) {
    // The permission check comes first, so without permission even the stage/card flip inside a
    // call is refused.
    if (!host.may_write()) return;
    if (call.in_call) {
        toggle_expanded(call, host);
        return;
    }
    std::string workspace = host.current_workspace();
    std::vector<ChannelInfo> channels = host.channels();
    // The first voice channel of the current workspace, in the order the host lists its channels.
    auto voice = std::find_if(channels.begin(), channels.end(), [&](const ChannelInfo& c) {
        return c.workspace == workspace && c.kind == ChannelKind::Voice;
    });
    if (voice != channels.end()) {
        join_call(call, host, voice->id);
        return;
    }
    // The channel is created before joining, so JoinCall names an id that the document already
    // holds.
    std::string channel = new_id("c_");
    host.dispatch({ChatAction::CreateChannel{workspace, "", channel, "Voice", ChannelKind::Voice}});
    join_call(call, host, channel);
}

void publish_call_state(const LocalCall& call, CallHost& host) {
    if (!call.in_call) return;
    host.dispatch({ChatAction::SetCallState{call.call_channel, host.local_user(), !call.muted, call.muted,
                                            call.deafened, call.audio_only}});
}

void publish_screen_share(const LocalCall& call, CallHost& host) {
    if (!call.in_call) return;
    host.dispatch({ChatAction::SetScreenShare{call.call_channel, host.local_user(), call.sharing_screen}});
}

void connect_call_peers(const LocalCall& call, CallHost& host) {
    MediaTransport* transport = host.transport();
    if (!call.in_call || !transport) return;
    const std::string& user = host.local_user();
    for (const CallParticipant& participant : host.participants(call.call_channel)) {
        // Example: a roster of ann, me, bo (no ticket) and cy reaches ann, then cy. Self and
        // ticketless entries are skipped, and `add_peer` runs only when `connect` succeeds.
        if (participant.user == user || !participant.ticket) continue;
        // The transport ties the node it reached last to the user named
        // next; nothing may come between the two calls.
        if (transport->connect(*participant.ticket)) transport->add_peer(participant.user);
    }
}

void update_call(LocalCall& call, CallHost& host) {
    // `std::exchange` clears the request even outside a call, so a stale leave never ends a later
    // call. This leave is not gated by permission and unpublishes all three kinds.
    if (std::optional<std::string> leave = std::exchange(call.pending_leave, std::nullopt);
        leave && call.in_call) {
        host.dispatch({ChatAction::LeaveCall{call.call_channel, host.local_user()}});
        if (MediaTransport* transport = host.transport()) {
            transport->unpublish_kind(MediaKind::Microphone);
            transport->unpublish_kind(MediaKind::Camera);
            transport->unpublish_kind(MediaKind::Screen);
        }
        exit_call(call);
        play_cue(call, host, CallCue::Leave);
        host.request_redraw();
    }
    // Running after the leave means that a leave and a resume arriving in the same update end in
    // the resumed call.
    if (call.resume_requested) resume_continuation(call, host);
    if (std::optional<ShareAnswer> answer = host.media().poll_share_request())
        take_share_answer(call, host, *answer);
    // The flag is cleared even outside a call, where the publish does nothing.
    if (call.share_state_dirty) {
        publish_screen_share(call, host);
        call.share_state_dirty = false;
        host.request_redraw();
    }
    if (!call.in_call) {
        host.media().teardown();
        host.sequences().clear();
        // The sequences and counter are reset on every update outside a call, so the next call's
        // frames start again from 0.
        call.media_sequence = 0;
        // Outside a call nothing listens for media.
        host.close_transport();
        return;
    }
    MediaTransport* transport = host.transport();
    if (!transport) return;
    connect_call_peers(call, host);
    // The controls refer to `call` and `host` and live only for this pump.
    CallMediaControls controls(call, host);
    MediaSendContext send{*transport, call.media_sequence, controls, host.local_user()};
    // Permission is passed to the pump rather than checked here, so frames are still received when
    // writing is refused.
    host.media().pump(send, MediaSwitches{call.muted, call.deafened, call.audio_only, host.may_write()});
    // One poll hands over at most `max_polled_frames` (64), so a flood of
    // frames cannot stall the update.
    receive_frames(*transport, host.local_user(), call.deafened, host.sequences(), host.media());
}

std::optional<ContinuationPayload> export_continuation(const LocalCall& call, CallHost& host) {
    if (!call.in_call) return std::nullopt;
    std::optional<ChannelInfo> channel = find_channel(host, call.call_channel);
    if (!channel || channel->kind != ChannelKind::Voice) return std::nullopt;
    // The flags map onto the record's facets: the first facet is always true, the camera facet is
    // the negation of audio-only and the screen facet is the share flag. The microphone control is
    // muted, and the camera control is audio-only. A resume derives audio-only from the camera
    // facet and camera control, so audio-only survives the round trip.
    ChatCallContinuation record{
        channel->workspace,
        call.call_channel,
        RealtimeMediaFacets{true, !call.audio_only, call.sharing_screen, false},
        RealtimeControlIntent{call.muted, call.audio_only, false, true},
    };
    if (!continuation_valid(record)) return std::nullopt;
    return ContinuationPayload{encode_record(record), call_continuation_kind};
}

bool accept_continuation(LocalCall& call, const CallHost& host, std::string_view bytes, std::uint32_t kind) {
    // A wrong kind, an undecodable or invalid record, or a channel that is unknown, in another
    // workspace or not a voice channel, all return false with `call` untouched.
    if (kind != call_continuation_kind) return false;
    kivo::Result<ChatCallContinuation> record = decode_record<ChatCallContinuation>(bytes);
    if (!record || !continuation_valid(*record)) return false;
    std::optional<ChannelInfo> channel = find_channel(host, record->channel_id);
    if (!channel || channel->workspace != record->workspace_id || channel->kind != ChannelKind::Voice)
        return false;
    // Only the record is stored here; the next `update_call` performs the resume.
    call.pending_continuation = std::move(*record);
    call.resume_requested = true;
    return true;
}

}  // namespace chat
