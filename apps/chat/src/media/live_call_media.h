#pragma once

// The real media of a call: GStreamer capture and playback, H.264 camera
// video, the screen-share stream and the screen-capture request. UI thread
// only; GStreamer's own streaming threads and the cue threads never touch
// this object. A shared screen's pipeline starts and stops on a worker of
// its own: a screen node that never negotiates holds its pipeline's state
// change for half a minute, and the window must not wait for that.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "apps/chat/src/audio/audio_playback.h"
#include "apps/chat/src/audio/cue_player.h"
#include "apps/chat/src/audio/media_pipeline.h"
#include "apps/chat/src/media/call_media.h"
#include "platform/callstream/h264_decoder.h"
#include "platform/callstream/h264_encoder.h"
#include "platform/callstream/video_stream_receiver.h"
#include "platform/callstream/video_stream_sender.h"
#include "platform/ui/executor.h"
#include "platform/ui/screen_capture.h"
#include "platform/ui/video_player.h"

namespace chat {

class LiveCallMedia final : public CallMedia {
public:
    LiveCallMedia() = default;

    void play_microphone(const MediaFrame& frame) override;
    void decode_camera(const MediaFrame& frame) override;
    void receive_screen(const MediaFrame& frame) override;

    void pump(const MediaSendContext& send, const MediaSwitches& switches) override;
    void teardown() override;
    void stop_microphone() override { m_capture.reset(); }
    void stop_camera() override;

    bool request_share() override;
    bool share_request_pending() const override { return m_share_request != nullptr; }
    std::optional<ShareAnswer> poll_share_request() override;
    // Publishes kind `screen` at once; the capture starts in the background
    // and its frames follow once it plays. A capture that fails to start
    // stops the share from the next pump, with its reason in the status.
    bool start_share(MediaTransport& transport, std::uint32_t node) override;
    // `start_share` from any launch string whose application sink "sink"
    // yields 1280 × 960 RGBA frames; tests share a test picture with it.
    bool start_share_from(MediaTransport& transport, const std::string& launch);
    void stop_share(MediaTransport& transport) override;
    bool share_capturing() const override { return m_screen.has_value() || m_share_ticket != 0; }

    void play_cue(CallCue cue) override;
    CallCue last_cue() const override { return m_last_cue; }
    bool cues_enabled() const override { return m_cues.enabled(); }

    const PictureMap& camera_pictures() const override { return m_camera_pictures; }
    const PictureMap& screen_pictures() const override { return m_screen_pictures; }
    const kivo_ui::Image* self_view() const override { return m_self_view.picture(); }

    // For tests and diagnostics: what is live right now.
    bool microphone_live() const { return m_capture.has_value(); }
    bool camera_live() const { return m_camera.has_value(); }
    bool playback_live() const { return m_playback.has_value(); }
    std::uint64_t self_view_units() const { return m_self_view.frames_fed(); }
    std::size_t camera_decoders() const { return m_camera_decoders.size(); }

private:
    void pump_microphone(const MediaSendContext& send, const MediaSwitches& switches);
    void pump_camera(const MediaSendContext& send, const MediaSwitches& switches);
    void pump_screen(const MediaSendContext& send);
    // Takes the screen pipelines the worker started; false when the share
    // stopped because its capture could not start.
    bool take_started_screen(const MediaSendContext& send);
    void drop_screen();

    CuePlayer m_cues;
    CallCue m_last_cue = CallCue::None;

    std::optional<MediaPipeline> m_capture;
    std::optional<AudioPlayback> m_playback;

    std::optional<MediaPipeline> m_camera;
    std::unique_ptr<kivo_callstream::H264Encoder> m_camera_encoder;
    kivo_ui::VideoPlayer m_self_view;

    std::optional<MediaPipeline> m_screen;
    std::unique_ptr<kivo_callstream::VideoStreamSender> m_screen_sender;
    // The screen pipeline being started, 0 when none; a pipeline started
    // for an older ticket is stopped again on the worker.
    struct StartedScreen {
        std::uint64_t ticket;
        kivo::Result<MediaPipeline> pipeline;
    };
    std::uint64_t m_share_ticket = 0;
    std::uint64_t m_last_ticket = 0;
    kivo_ui::ResultChannel<StartedScreen> m_started_screens{4};
    // Declared after the channel its jobs send into, so that it is gone
    // (its running job finished) before the channel is.
    kivo_ui::BackgroundExecutor m_pipeline_worker{1};
    std::unique_ptr<kivo_ui::capture::ScreenCaptureRequest> m_share_request;

    std::map<std::string, kivo_callstream::H264Decoder> m_camera_decoders;
    std::map<std::string, kivo_callstream::VideoStreamReceiver> m_screen_receivers;
    PictureMap m_camera_pictures;
    PictureMap m_screen_pictures;
};

}  // namespace chat
