/*
 * Exercises the call control functions against `FakeHost`, whose local user is "u_me" and whose
 * own ticket is "ticket-me". The fake records dispatched actions, a log of transport connects and
 * peers, the published kinds, the number of transport openings and a write-permission switch. Each
 * test drives the functions directly and compares these records with the expected actions in
 * order. Together the tests cover the toggle rules, join and leave ordering, permission gating,
 * when the transport is opened and closed, `start_or_open_call` and the share state's publishing.
 */
#include "apps/chat/src/media/call_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/chat/src/media/call_test_host.h"

namespace chat {
namespace {

using testing::FakeHost;

// Builds the SetCallState that `publish_call_state` dispatches for "u_me", with talking always the
// negation of muted.
ChatAction call_state(std::string channel, bool muted, bool deafened, bool audio_only) {
    return {ChatAction::SetCallState{std::move(channel), "u_me", !muted, muted, deafened, audio_only}};
}

TEST(CallControl, TogglesFollowTheirRules) {
    enum class Toggle { Mute, Deafen, AudioOnly };
    struct Case {
        const char* name;
        Toggle toggle;
        bool in_call, writable, muted, deafened, audio_only;
        bool want_muted, want_deafened, want_audio_only;
    };
    // Each row gives the starting in_call, writable, muted, deafened and audio_only, then the
    // wanted flags. For example, "deafen works outside a call" starts with only audio_only set and
    // ends with all three set, and no action is dispatched.
    const Case cases[] = {
        {"unmute clears deafened", Toggle::Mute, true, true, true, true, false, false, false, false},
        {"mute leaves deafened alone", Toggle::Mute, true, true, false, false, false, true, false, false},
        {"deafen also mutes", Toggle::Deafen, true, true, false, false, false, true, true, false},
        {"undeafen keeps the microphone muted", Toggle::Deafen, true, true, true, true, false, true, false,
         false},
        {"audio only flips alone", Toggle::AudioOnly, true, true, true, false, false, true, false, true},
        {"mute works outside a call", Toggle::Mute, false, true, false, false, false, true, false, false},
        {"deafen works outside a call", Toggle::Deafen, false, true, false, false, true, true, true, true},
        {"refused permission changes nothing", Toggle::Mute, true, false, true, true, false, true, true,
         false},
        {"refused deafen changes nothing", Toggle::Deafen, false, false, false, false, false, false, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        host.writable = c.writable;
        LocalCall call;
        call.in_call = c.in_call;
        // Outside a call the channel is empty, so a stray publish would show up as an unexpected
        // action.
        call.call_channel = c.in_call ? "c_voice" : "";
        call.muted = c.muted;
        call.deafened = c.deafened;
        call.audio_only = c.audio_only;
        switch (c.toggle) {
            case Toggle::Mute:
                toggle_mute(call, host);
                break;
            case Toggle::Deafen:
                toggle_deafen(call, host);
                break;
            case Toggle::AudioOnly:
                toggle_audio_only(call, host);
                break;
        }
        EXPECT_EQ(call.muted, c.want_muted);
        EXPECT_EQ(call.deafened, c.want_deafened);
        EXPECT_EQ(call.audio_only, c.want_audio_only);
        // Published only in a call and only when the toggle ran; talking
        // is always the negation of muted.
        std::vector<ChatAction> want;
        if (c.in_call && c.writable)
            want.push_back(call_state("c_voice", c.want_muted, c.want_deafened, c.want_audio_only));
        EXPECT_EQ(host.actions, want);
    }
}

TEST(CallControl, JoiningAnotherChannelLeavesFirstAndAnnouncesInOrder) {
    FakeHost host;
    // Only u_ann is reachable in the new channel: u_me is this user and u_bo has no ticket.
    host.roster["c_other"] = {
        {"u_me", std::string("ticket-me")},
        {"u_ann", std::string("ticket-ann")},
        {"u_bo", std::nullopt},
    };
    LocalCall call;
    // The first join's flags are then set directly, without dispatching, and the records are
    // cleared, so only the second join's effects are compared.
    join_call(call, host, "c_voice");
    call.muted = true;
    call.audio_only = true;
    call.deafened = true;
    call.sharing_screen = true;
    call.call_expanded = true;
    host.actions.clear();
    host.recording.log.clear();

    join_call(call, host, "c_other");

    const std::vector<ChatAction> want = {
        {ChatAction::LeaveCall{"c_voice", "u_me"}},
        {ChatAction::JoinCall{"c_other", "u_me"}},
        {ChatAction::SetCallTicket{"c_other", "u_me", "ticket-me"}},
        call_state("c_other", true, false, true),
    };
    EXPECT_EQ(host.actions, want);
    EXPECT_TRUE(call.in_call);
    EXPECT_EQ(call.call_channel, "c_other");
    // Muted and audio only carry over; deafness, the share and the stage do not.
    EXPECT_TRUE(call.muted);
    EXPECT_TRUE(call.audio_only);
    EXPECT_FALSE(call.deafened);
    EXPECT_FALSE(call.sharing_screen);
    EXPECT_FALSE(call.call_expanded);
    // Only the microphone is published; a join publishes neither camera nor screen.
    EXPECT_EQ(host.recording.published_kinds(), std::vector<MediaKind>{MediaKind::Microphone});
    EXPECT_EQ(host.recording.log, (std::vector<std::string>{"connect ticket-ann", "add_peer u_ann"}));
    EXPECT_EQ(call.call_cue.last, CallCue::Join);
}

TEST(CallControl, JoinWithoutPermissionOrTicket) {
    FakeHost refused;
    refused.writable = false;
    LocalCall call;
    join_call(call, refused, "c_voice");
    // A refused join leaves the call equal to a default `LocalCall`.
    EXPECT_EQ(call, LocalCall{});
    EXPECT_TRUE(refused.actions.empty());

    FakeHost no_ticket;
    // Without its own ticket, the transport causes no SetCallTicket. The same still-default `call`
    // is reused for this join.
    no_ticket.recording.own_ticket.reset();
    join_call(call, no_ticket, "c_voice");
    const std::vector<ChatAction> want = {{ChatAction::JoinCall{"c_voice", "u_me"}},
                                          call_state("c_voice", false, false, false)};
    EXPECT_EQ(no_ticket.actions, want);
}

TEST(CallControl, ConnectCallPeersConnectsThenAddsEachParticipant) {
    FakeHost host;
    host.roster["c_voice"] = {
        {"u_ann", std::string("ticket-ann")},
        {"u_me", std::string("ticket-me")},
        {"u_bo", std::nullopt},
        {"u_cy", std::string("ticket-cy")},
    };
    LocalCall call;
    // Outside a call with no transport, nothing is reached.
    connect_call_peers(call, host);
    EXPECT_TRUE(host.recording.log.empty()) << "outside a call nobody is reached";

    call.in_call = true;
    call.call_channel = "c_voice";
    // `connect_call_peers` also needs an open transport, which this test opens by hand.
    host.open_transport();
    connect_call_peers(call, host);
    // Roster order is kept: u_me and the ticketless u_bo are skipped, and each connect is followed
    // at once by its add_peer.
    EXPECT_EQ(host.recording.log, (std::vector<std::string>{"connect ticket-ann", "add_peer u_ann",
                                                            "connect ticket-cy", "add_peer u_cy"}));
}

TEST(CallControl, LeaveAndPendingLeave) {
    FakeHost host;
    LocalCall call;
    leave_call(call, host);
    EXPECT_TRUE(host.actions.empty()) << "leaving outside a call does nothing";

    join_call(call, host, "c_voice");
    // A nonzero counter shows that the following update, outside the call, resets it.
    call.media_sequence = 7;
    host.actions.clear();
    leave_call(call, host);
    EXPECT_EQ(host.actions, (std::vector<ChatAction>{{ChatAction::LeaveCall{"c_voice", "u_me"}}}));
    EXPECT_FALSE(call.in_call);
    // The empty list shows that leaving unpublished the microphone the join had published.
    EXPECT_TRUE(host.recording.published_kinds().empty());
    EXPECT_EQ(call.call_cue.last, CallCue::Leave);
    update_call(call, host);
    EXPECT_EQ(call.media_sequence, 0u);

    // A pending leave is taken by the next update, which is not gated.
    join_call(call, host, "c_voice");
    host.actions.clear();
    // Permission is refused here to show that a pending leave is still taken.
    host.writable = false;
    call.pending_leave = "control socket";
    update_call(call, host);
    EXPECT_EQ(host.actions, (std::vector<ChatAction>{{ChatAction::LeaveCall{"c_voice", "u_me"}}}));
    EXPECT_FALSE(call.in_call);
    EXPECT_FALSE(call.pending_leave);
}

TEST(CallControl, TheTransportExistsOnlyDuringACall) {
    FakeHost host;
    LocalCall call;
    update_call(call, host);
    // Neither an update nor a toggle outside a call opens a transport.
    toggle_mute(call, host);
    EXPECT_EQ(host.transports_opened, 0) << "nothing listens outside a call";

    FakeHost refused;
    refused.writable = false;
    join_call(call, refused, "c_voice");
    EXPECT_EQ(refused.transports_opened, 0) << "a refused join opens nothing";

    // Joining opens the transport before its ticket is announced.
    join_call(call, host, "c_voice");
    ASSERT_NE(host.transport(), nullptr);
    EXPECT_EQ(host.transports_opened, 1);
    // Index 1 is the ticket right after JoinCall, which shows that the transport was open before
    // the announcement.
    EXPECT_EQ(host.actions.at(1), (ChatAction{ChatAction::SetCallTicket{"c_voice", "u_me", "ticket-me"}}));
    update_call(call, host);
    join_call(call, host, "c_voice");
    EXPECT_EQ(host.transports_opened, 1) << "the running call keeps its transport";
    join_call(call, host, "c_other");
    EXPECT_EQ(host.transports_opened, 2) << "another channel's call gets a new one";

    // Leaving closes it on the next update, which tears the media down too.
    leave_call(call, host);
    update_call(call, host);
    EXPECT_EQ(host.transport(), nullptr);
    // A second update outside the call does not reopen anything.
    update_call(call, host);
    EXPECT_EQ(host.transports_opened, 2);

    // So does a leave asked for from outside, and a resume opens one.
    join_call(call, host, "c_voice");
    call.pending_leave = "control socket";
    update_call(call, host);
    EXPECT_EQ(host.transport(), nullptr);
    LocalCall elsewhere;
    elsewhere.in_call = true;
    elsewhere.call_channel = "c_voice";
    // A default call in "c_voice" exports a valid record, because the fake lists "c_voice" as a
    // voice channel.
    std::optional<ContinuationPayload> payload = export_continuation(elsewhere, host);
    ASSERT_TRUE(payload);
    ASSERT_TRUE(accept_continuation(call, host, payload->bytes, payload->kind));
    update_call(call, host);
    EXPECT_TRUE(call.in_call);
    EXPECT_NE(host.transport(), nullptr);
    EXPECT_EQ(host.transports_opened, 4);
}

TEST(CallControl, StartOrOpenCall) {
    // With a voice channel: join the first one in channel order.
    FakeHost host;
    LocalCall call;
    start_or_open_call(call, host);
    EXPECT_EQ(call.call_channel, "c_voice");
    // In a call: flips between the stage and the card.
    start_or_open_call(call, host);
    EXPECT_TRUE(call.call_expanded);

    // Without one: create "Voice" in the current workspace and join it.
    FakeHost bare;
    // The fake lists no voice channel in "ws_c", so one must be created there.
    bare.workspace = "ws_c";
    LocalCall fresh;
    start_or_open_call(fresh, bare);
    ASSERT_FALSE(bare.actions.empty());
    // CreateChannel must be the very first action, ahead of the join's actions.
    const auto* created = std::get_if<ChatAction::CreateChannel>(&bare.actions.front().value);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->workspace, "ws_c");
    EXPECT_EQ(created->name, "Voice");
    EXPECT_EQ(created->kind, ChannelKind::Voice);
    EXPECT_EQ(fresh.call_channel, created->id);
    EXPECT_TRUE(fresh.in_call);

    FakeHost refused;
    refused.writable = false;
    LocalCall none;
    start_or_open_call(none, refused);
    EXPECT_EQ(none, LocalCall{});
}

TEST(CallControl, StoppingAShareIsNotGatedAndPublishes) {
    FakeHost host;
    LocalCall call;
    join_call(call, host, "c_voice");
    // The share is faked by publishing the screen kind on the recording and setting the flag by
    // hand.
    host.recording.publish_kind(MediaKind::Screen);
    call.sharing_screen = true;
    host.writable = false;
    host.actions.clear();
    toggle_screen_share(call, host);
    EXPECT_FALSE(call.sharing_screen);
    EXPECT_EQ(host.actions,
              (std::vector<ChatAction>{{ChatAction::SetScreenShare{"c_voice", "u_me", false}}}));
    // Stopping unpublished the screen, leaving only the join's microphone.
    EXPECT_EQ(host.recording.published_kinds(), std::vector<MediaKind>{MediaKind::Microphone});

    // A dirty share state goes out on the next update, once.
    call.sharing_screen = true;
    call.share_state_dirty = true;
    host.actions.clear();
    update_call(call, host);
    // The second update finds the flag cleared, so exactly one SetScreenShare is expected.
    update_call(call, host);
    EXPECT_EQ(host.actions, (std::vector<ChatAction>{{ChatAction::SetScreenShare{"c_voice", "u_me", true}}}));
    EXPECT_FALSE(call.share_state_dirty);
}

TEST(CallControl, ExpandedAndRosterFlipWithoutPermission) {
    FakeHost host;
    // Both flips succeed with permission refused, because neither function checks it.
    host.writable = false;
    LocalCall call;
    toggle_expanded(call, host);
    toggle_roster(call);
    EXPECT_TRUE(call.call_expanded);
    EXPECT_TRUE(call.roster_expanded);
}

}  // namespace
}  // namespace chat
