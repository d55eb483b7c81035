/*
 * Each update sends the local microphone, camera and shared screen. Every pipeline starts lazily
 * and is dropped on failure, so the next update retries it. A screen share's pipeline starts on a
 * worker thread and comes back through a channel tagged with a ticket. A result whose ticket is no
 * longer current is discarded on the worker. Received frames are played or decoded per sender,
 * keeping each sender's latest picture.
 */
#include "apps/chat/src/media/live_call_media.h"

#include <variant>

#include "apps/chat/src/audio/audio_capture.h"
#include "apps/chat/src/media/video_capture.h"

namespace chat {

void LiveCallMedia::pump(const MediaSendContext& send, const MediaSwitches& switches) {
    pump_microphone(send, switches);
    pump_camera(send, switches);
    pump_screen(send);
}

void LiveCallMedia::pump_microphone(const MediaSendContext& send, const MediaSwitches& switches) {
    // Dropping the capture here means the device is released while muted and reopened on the next
    // update after unmuting.
    if (switches.muted || switches.deafened || !switches.may_write) {
        m_capture.reset();
        return;
    }
    if (!m_capture) {
        auto started = start_capture();
        if (!started) return;
        m_capture.emplace(std::move(*started));
    }
    auto packets = drain_capture(*m_capture);
    if (!packets) {
        // The device failed under a running pipeline; a fresh one is tried next update.
        m_capture.reset();
        return;
    }
    // Once a publish fails, the rest of this drain's packets are dropped rather than retried.
    for (auto& packet : *packets) {
        const auto stamp = media_timestamp(MediaKind::Microphone, send.media_sequence);
        if (!publish_frame(send.transport, send.media_sequence, send.controls, send.local_user,
                           MediaKind::Microphone, stamp, std::move(packet)))
            break;
    }
}

void LiveCallMedia::stop_camera() {
    m_camera.reset();
    m_camera_encoder.reset();
}

void LiveCallMedia::pump_camera(const MediaSendContext& send, const MediaSwitches& switches) {
    if (switches.audio_only || !switches.may_write) {
        stop_camera();
        return;
    }
    if (!m_camera) {
        if (auto started = start_video_capture(camera_launch(camera_width, camera_height)))
            m_camera.emplace(std::move(*started));
        auto encoder = kivo_callstream::H264Encoder::create(camera_width, camera_height, video_frame_rate);
        m_camera_encoder = encoder ? std::move(*encoder) : nullptr;
    }
    if (!m_camera || !m_camera_encoder) return;
    // An error means the capture broke, so it is rebuilt next update. An empty result only means
    // no new frame arrived since the last pull.
    auto frame = pull_newest_frame(*m_camera);
    if (!frame) {
        m_camera.reset();
        return;
    }
    if (!*frame) return;
    auto unit = m_camera_encoder->encode(**frame);
    // An encoder error is treated as a frame that produced nothing.
    if (!unit || unit->empty()) return;
    // The self view is fed the encoded unit, so the local preview goes through the same encoding
    // the peers receive.
    m_self_view.feed_frame(*unit);
    const auto stamp = media_timestamp(MediaKind::Camera, send.media_sequence);
    publish_frame(send.transport, send.media_sequence, send.controls, send.local_user, MediaKind::Camera,
                  stamp, std::move(*unit));
}

// Example: a share started with ticket 3 is stopped and restarted as ticket 4. When ticket 3's
// pipeline arrives it is handed back to the worker to be destroyed there, and only ticket 4's
// result is kept. A failed start for the current ticket ends the share and returns false.
bool LiveCallMedia::take_started_screen(const MediaSendContext& send) {
    for (auto& started : m_started_screens.drain()) {
        if (started.ticket != m_share_ticket) {
            if (started.pipeline) {
                auto late = std::make_shared<MediaPipeline>(std::move(*started.pipeline));
                m_pipeline_worker.submit([late] {});
            }
            continue;
        }
        // Clearing the ticket makes any duplicate result for it count as stale.
        m_share_ticket = 0;
        if (!started.pipeline) {
            send.controls.set_status("Screen sharing stopped: " + started.pipeline.error().message);
            send.controls.stop_medium(MediaKind::Screen);
            return false;
        }
        m_screen.emplace(std::move(*started.pipeline));
    }
    return true;
}

void LiveCallMedia::pump_screen(const MediaSendContext& send) {
    if (!take_started_screen(send)) return;
    // Both the pipeline and the sender are needed. Until the worker's pipeline arrives, nothing is
    // pulled.
    if (!m_screen || !m_screen_sender) return;
    auto frame = pull_newest_frame(*m_screen);
    if (!frame) {
        send.controls.set_status("Screen sharing stopped: " + frame.error().message);
        send.controls.stop_medium(MediaKind::Screen);
        return;
    }
    if (!*frame) return;
    auto step = m_screen_sender->offer_frame(**frame, kivo_callstream::Clock::now());
    // The sender's step is an error, a chunk, or neither; neither means this frame yields nothing
    // to send yet.
    if (auto* error = std::get_if<kivo_callstream::FrameError>(&step)) {
        send.controls.set_status("Screen sharing stopped: " + error->text());
        send.controls.stop_medium(MediaKind::Screen);
        return;
    }
    auto* chunk = std::get_if<kivo_callstream::Chunk>(&step);
    if (!chunk) return;
    // A unit cut into several chunks goes out whole in this update, so the
    // receiver never waits a frame loop per chunk.
    std::optional<kivo_callstream::Chunk> next = std::move(*chunk);
    while (next) {
        const auto stamp = media_timestamp(MediaKind::Screen, send.media_sequence);
        if (!publish_frame(send.transport, send.media_sequence, send.controls, send.local_user,
                           MediaKind::Screen, stamp, std::move(*next)))
            return;  // the share may be gone now
        if (!m_screen_sender) return;
        next = m_screen_sender->next_chunk();
    }
}

// drop_screen also zeroes the share ticket, so a share start still running on the worker is
// discarded when it reports back.
void LiveCallMedia::teardown() {
    m_capture.reset();
    m_playback.reset();
    stop_camera();
    m_self_view.clear();
    drop_screen();
    m_camera_decoders.clear();
    m_screen_receivers.clear();
    m_camera_pictures.clear();
    m_screen_pictures.clear();
}

void LiveCallMedia::play_microphone(const MediaFrame& frame) {
    if (frame.payload.empty()) return;
    // Playback starts on the first non-empty packet. A failed write drops it, so the next packet
    // starts a fresh one.
    if (!m_playback) {
        auto started = start_playback();
        if (!started) return;
        m_playback.emplace(std::move(*started));
    }
    if (!play_packet(*m_playback, frame.payload)) m_playback.reset();
}

void LiveCallMedia::decode_camera(const MediaFrame& frame) {
    // A sender's decoder is created on its first frame. A failed decode leaves that sender's
    // previous picture in place.
    auto& decoder = m_camera_decoders[frame.sender];
    if (auto picture = decoder.decode(frame.payload)) m_camera_pictures[frame.sender] = std::move(*picture);
}

void LiveCallMedia::receive_screen(const MediaFrame& frame) {
    auto pictures = m_screen_receivers[frame.sender].push(frame.payload);
    // Only the newest picture completed by this push is kept.
    if (!pictures.empty()) m_screen_pictures[frame.sender] = std::move(pictures.back());
}

bool LiveCallMedia::request_share() {
    // Only one portal request may be pending; a second call returns false until poll_share_request
    // has cleared the first.
    if (m_share_request) return false;
    m_share_request = std::make_unique<kivo_ui::capture::ScreenCaptureRequest>(
        kivo_ui::capture::request_screen_capture(kivo_ui::capture::CaptureOptions{true, true, true}));
    return true;
}

std::optional<ShareAnswer> LiveCallMedia::poll_share_request() {
    if (!m_share_request) return std::nullopt;
    // Both an answer and a close without one clear the request, so the user can ask again
    // afterwards.
    if (auto answer = m_share_request->try_receive()) {
        m_share_request.reset();
        return answer;
    }
    if (m_share_request->closed_without_answer()) {
        m_share_request.reset();
        return ShareAnswer(kivo::fail("the screen-capture request closed without an answer"));
    }
    return std::nullopt;
}

bool LiveCallMedia::start_share(MediaTransport& transport, std::uint32_t node) {
    return start_share_from(transport, screen_launch(node, screen_width, screen_height));
}

bool LiveCallMedia::start_share_from(MediaTransport& transport, const std::string& launch) {
    // The sender is created on this thread, and the ticket is counted up, e.g. from 0 to 1. The
    // pipeline itself starts on the worker.
    if (share_capturing()) return false;
    auto sender = kivo_callstream::VideoStreamSender::create(screen_width, screen_height, video_frame_rate);
    if (!sender) return false;
    m_screen_sender = std::move(*sender);
    m_share_ticket = ++m_last_ticket;
    m_pipeline_worker.submit([channel = &m_started_screens, ticket = m_share_ticket, launch] {
        channel->send({ticket, start_video_capture(launch)});
    });
    // Screen is published at once, before any captured frame exists.
    transport.publish_kind(MediaKind::Screen);
    return true;
}

// Stopping a pipeline waits for its streaming thread, which a stuck screen
// node holds: the worker does it.
void LiveCallMedia::drop_screen() {
    // Zeroing the ticket makes a start still in flight stale, so take_started_screen discards it.
    m_share_ticket = 0;
    if (m_screen) {
        auto stopping = std::make_shared<MediaPipeline>(std::move(*m_screen));
        m_screen.reset();
        m_pipeline_worker.submit([stopping] {});
    }
    m_screen_sender.reset();
}

void LiveCallMedia::stop_share(MediaTransport& transport) {
    drop_screen();
    transport.unpublish_kind(MediaKind::Screen);
}

void LiveCallMedia::play_cue(CallCue cue) {
    m_last_cue = cue;
    // Only Join and Leave make a sound; any other cue is recorded and nothing plays.
    if (cue == CallCue::Join) m_cues.play(join_cue_hz);
    if (cue == CallCue::Leave) m_cues.play(leave_cue_hz);
}

}  // namespace chat
