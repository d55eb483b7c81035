#pragma once

// What the call asks of its media: the pumps that capture and publish the
// microphone, the camera and the shared screen once per update; where
// received frames go (the `MediaRouting` half); the screen-share request;
// the join and leave cues; and the newest picture of every remote sender.
//
// The call state owns one `CallMedia` and drives it from the UI thread.
// `NullCallMedia` does nothing, for screenshots and for builds or tests
// without real media.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "apps/chat/src/media/media_flow.h"
#include "apps/chat/src/media/media_transport.h"
#include "platform/base/result.h"
#include "platform/ui/image_codec.h"

namespace chat {

// What a pump needs in order to publish: the transport, the call's one
// sequence counter, the status line and stops, and the local user id that
// every frame carries as its sender.
struct MediaSendContext {
    MediaTransport& transport;
    std::uint64_t& media_sequence;
    MediaControls& controls;
    const std::string& local_user;
};

// The call's switches as one update sees them. `may_write` is the answer of
// the write permission.
struct MediaSwitches {
    bool muted = false;
    bool deafened = false;
    bool audio_only = false;
    bool may_write = true;
};

enum class CallCue : std::uint8_t { Join = 0, Leave = 1, None = 2 };

// A finished screen-capture request: a PipeWire node to capture, or why not.
using ShareAnswer = kivo::Result<std::uint32_t>;

// The newest picture per remote sender id.
using PictureMap = std::map<std::string, kivo_ui::Image>;

class CallMedia : public MediaRouting {
public:
    ~CallMedia() override = default;

    // One update while in a call: the microphone, then the camera, then the
    // screen share. Nothing here waits; a pipeline that fails is released and
    // tried again on a later update.
    virtual void pump(const MediaSendContext& send, const MediaSwitches& switches) = 0;
    // Not in a call: every pipeline, coder and picture is dropped, and a new
    // playback timeline starts at 0 next time.
    virtual void teardown() = 0;

    // The stops `MediaControls::stop_medium` performs.
    virtual void stop_microphone() = 0;
    virtual void stop_camera() = 0;

    // Asks the desktop for a screen to share. False while a request is
    // pending (the caller checks the write permission first).
    virtual bool request_share() = 0;
    virtual bool share_request_pending() const = 0;
    // Never waits: nothing while no answer has come (or nothing is pending);
    // once answered the request is no longer pending. A request whose answer
    // channel closed unanswered gives the error "the screen-capture request
    // closed without an answer".
    virtual std::optional<ShareAnswer> poll_share_request() = 0;
    // Captures the node and publishes kind `screen`; false when the capture
    // cannot start (nothing is published then).
    virtual bool start_share(MediaTransport& transport, std::uint32_t node) = 0;
    // Drops the capture and sender and unpublishes kind `screen`.
    virtual void stop_share(MediaTransport& transport) = 0;
    virtual bool share_capturing() const = 0;

    // Plays the join (523 Hz) or leave (784 Hz) tone without waiting.
    virtual void play_cue(CallCue cue) = 0;
    virtual CallCue last_cue() const = 0;
    virtual bool cues_enabled() const = 0;

    // The newest picture of each remote sender, for the call view.
    virtual const PictureMap& camera_pictures() const = 0;
    virtual const PictureMap& screen_pictures() const = 0;
    // The local camera as the self view shows it; null before its first picture.
    virtual const kivo_ui::Image* self_view() const = 0;
};

// Media that does nothing: no device is opened, nothing is sent, every
// received frame is dropped, a share request is never made. Tests derive
// from it to watch one medium without spelling out all the others.
class NullCallMedia : public CallMedia {
public:
    void play_microphone(const MediaFrame&) override {}
    void decode_camera(const MediaFrame&) override {}
    void receive_screen(const MediaFrame&) override {}

    void pump(const MediaSendContext&, const MediaSwitches&) override {}
    void teardown() override {}
    void stop_microphone() override {}
    void stop_camera() override {}

    bool request_share() override { return false; }
    bool share_request_pending() const override { return false; }
    std::optional<ShareAnswer> poll_share_request() override { return std::nullopt; }
    bool start_share(MediaTransport&, std::uint32_t) override { return false; }
    void stop_share(MediaTransport& transport) override { transport.unpublish_kind(MediaKind::Screen); }
    bool share_capturing() const override { return false; }

    void play_cue(CallCue cue) override { m_last_cue = cue; }
    CallCue last_cue() const override { return m_last_cue; }
    bool cues_enabled() const override { return false; }

    const PictureMap& camera_pictures() const override { return m_none; }
    const PictureMap& screen_pictures() const override { return m_none; }
    const kivo_ui::Image* self_view() const override { return nullptr; }

private:
    CallCue m_last_cue = CallCue::None;
    PictureMap m_none;
};

}  // namespace chat
