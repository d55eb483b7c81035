/*
 * Stamps, sends and receives call frames. `media_timestamp` turns a sequence into a millisecond
 * stamp. `publish_frame` checks the payload size and the caller-owned sequence counter before
 * handing a frame to the transport. `receive_frames` drains one poll through a caller-owned
 * `SequenceTable` and dispatches each accepted frame by kind.
 */
#include "apps/chat/src/media/media_flow.h"

#include <limits>

#include "apps/chat/src/audio/audio_playback.h"

namespace chat {
namespace {

// Video frames are stamped at a nominal 30 a second.
constexpr std::uint64_t video_frame_ms = 33;

}  // namespace

MediaTimestamp media_timestamp(MediaKind kind, std::uint64_t sequence) {
    const std::uint64_t step = kind == MediaKind::Microphone ? packet_ms : video_frame_ms;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // The guard compares before multiplying, so the product never wraps: with the 33 ms video
    // step, sequence 2 gives 66 ms, and any sequence above max / 33 returns max itself.
    return MediaTimestamp(sequence > max / step ? max : sequence * step);
}

bool publish_frame(MediaTransport& transport, std::uint64_t& media_sequence, MediaControls& controls,
                   const std::string& sender, MediaKind kind, MediaTimestamp timestamp,
                   std::vector<std::uint8_t> payload) {
    // This check runs first, so an oversized frame leaves the counter untouched, and only its own
    // kind is unpublished and stopped.
    if (payload.size() > max_payload_bytes) {
        controls.set_status(std::string(display_name(kind)) + " stopped: encoded frame (" +
                            std::to_string(payload.size()) + " bytes) exceeds Chat's " +
                            std::to_string(max_payload_bytes) + " byte media limit");
        transport.unpublish_kind(kind);
        controls.stop_medium(kind);
        return false;
    }
    // The check precedes the increment, so the highest sequence ever sent is max − 1 and the
    // counter never wraps. All three kinds are unpublished, but only the screen share goes through
    // `stop_medium`.
    if (media_sequence == std::numeric_limits<std::uint64_t>::max()) {
        controls.set_status("Media stopped: stream sequence limit reached. Leave and rejoin to restart it.");
        transport.unpublish_kind(MediaKind::Microphone);
        transport.unpublish_kind(MediaKind::Camera);
        transport.unpublish_kind(MediaKind::Screen);
        if (controls.sharing_screen()) controls.stop_medium(MediaKind::Screen);
        return false;
    }
    MediaFrame frame{sender, std::move(payload), timestamp, media_sequence++, kind};
    transport.send(frame);
    return true;
}

bool SequenceTable::accept(const MediaFrame& frame) {
    auto key = std::make_pair(frame.sender, frame.kind);
    auto it = m_last.find(key);
    // Sequence 0 with timestamp 0 resets the record even below a stored sequence; sequence 0 with
    // any other timestamp is judged like any other frame.
    const bool restart = frame.sequence == 0 && frame.timestamp.count() == 0;
    if (restart || it == m_last.end() || frame.sequence > it->second) {
        m_last[key] = frame.sequence;
        return true;
    }
    return false;
}

void receive_frames(MediaTransport& transport, std::string_view local_user, bool deafened,
                    SequenceTable& sequences, MediaRouting& routing) {
    for (const auto& frame : transport.poll()) {
        // Local frames are skipped before `accept`, so they never create a table entry.
        if (frame.sender == local_user || !sequences.accept(frame)) continue;
        switch (frame.kind) {
            case MediaKind::Microphone:
                // A deafened microphone frame has already passed `accept`, so its sequence is
                // recorded even though it is not played.
                if (!deafened) routing.play_microphone(frame);
                break;
            case MediaKind::Camera:
                routing.decode_camera(frame);
                break;
            case MediaKind::Screen:
                routing.receive_screen(frame);
                break;
        }
    }
}

}  // namespace chat
