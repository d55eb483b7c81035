/*
 * The host's transport is one RecordingTransport member, so its log resets only when a new opening
 * replaces it. The roster, status, redraw count and dispatched actions are plain public fields
 * that tests set and read directly.
 */
#pragma once

// A call host for tests: an in-memory channel list and roster, a transport
// that logs what the call asks of it (open only between `open_transport`
// and `close_transport`, and fresh at every opening), and the actions
// dispatched in order.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "apps/chat/src/media/call_state.h"

namespace chat::testing {

// Logs what the call asks of the transport, in order.
class RecordingTransport final : public MediaTransport {
public:
    bool is_networked() const override { return false; }
    std::optional<std::string> ticket() const override { return own_ticket; }
    // Every connect succeeds, so a test sees only what was asked for, never a refusal.
    bool connect(const std::string& ticket) override {
        log.push_back("connect " + ticket);
        return true;
    }
    // Logs the call and then defers to the base class, so the base's peer bookkeeping still
    // happens.
    void add_peer(const std::string& user) override {
        log.push_back("add_peer " + user);
        MediaTransport::add_peer(user);
    }
    // Nothing is ever sent or received, so call logic under this host runs with no media flowing.
    bool send(const MediaFrame&) override { return false; }
    std::vector<MediaFrame> poll() override { return {}; }

    // Carried over to each fresh transport by open_transport, so a ticket a test sets survives
    // reopening.
    std::optional<std::string> own_ticket = "ticket-me";
    std::vector<std::string> log;
};

class FakeHost final : public CallHost {
public:
    void dispatch(const ChatAction& action) override { actions.push_back(action); }
    bool may_write() const override { return writable; }
    const std::string& local_user() const override { return user; }
    std::string current_workspace() const override { return workspace; }
    std::vector<ChannelInfo> channels() const override { return channel_list; }
    // A channel with no roster entry gets an empty participant list rather than an error.
    std::vector<CallParticipant> participants(std::string_view channel) const override {
        auto found = roster.find(std::string(channel));
        return found == roster.end() ? std::vector<CallParticipant>{} : found->second;
    }
    void set_status(std::string text) override { status = std::move(text); }
    void request_redraw() override { ++redraws; }
    // Null whenever closed, matching CallHost's rule that a transport exists only during a call.
    MediaTransport* transport() override { return transport_open ? &recording : nullptr; }
    // Opening while already open hands back the same transport without counting it. Opening after
    // a close replaces the log, so each call's log starts empty.
    MediaTransport* open_transport() override {
        if (!transport_open) {
            RecordingTransport fresh;
            fresh.own_ticket = recording.own_ticket;
            recording = std::move(fresh);
            transport_open = true;
            ++transports_opened;
        }
        return &recording;
    }
    // Only the flag drops: the old transport and its log stay readable until the next opening.
    void close_transport() override { transport_open = false; }
    CallMedia& media() override { return null_media; }
    SequenceTable& sequences() override { return table; }

    bool writable = true;
    std::string user = "u_me";
    std::string workspace = "ws_a";
    // One text channel and two voice channels in ws_a, plus a voice channel in ws_b, so tests can
    // cover text channels, switching voice channels and other workspaces.
    std::vector<ChannelInfo> channel_list = {
        {"c_text", "ws_a", "", "general", "", 0, ChannelKind::Text, false},
        {"c_voice", "ws_a", "", "lounge", "", 1, ChannelKind::Voice, false},
        {"c_other", "ws_a", "", "standup", "", 2, ChannelKind::Voice, false},
        {"c_far", "ws_b", "", "far", "", 0, ChannelKind::Voice, false},
    };
    std::map<std::string, std::vector<CallParticipant>> roster;
    std::vector<ChatAction> actions;
    std::optional<std::string> status;
    int redraws = 0;
    RecordingTransport recording;
    bool transport_open = false;
    int transports_opened = 0;
    NullCallMedia null_media;
    SequenceTable table;
};

}  // namespace chat::testing
