#pragma once

// The call's two media paths through the transport: `publish_frame`, the
// single way captured media is sent, and `receive_frames`, which accepts
// incoming frames by sequence and routes them by kind.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/chat/src/media/media_transport.h"

namespace chat {

// What publishing needs from the call: the status line and the media pumps.
class MediaControls {
public:
    virtual ~MediaControls() = default;
    virtual void set_status(std::string text) = 0;
    // Stops one medium: for Screen clear `sharing_screen`, stop the share
    // and mark the share state dirty; for Camera drop the camera pipeline
    // and encoder; for Microphone drop the capture pipeline.
    virtual void stop_medium(MediaKind kind) = 0;
    virtual bool sharing_screen() const = 0;
};

// Where accepted frames go; the audio and video parts fill this in.
class MediaRouting {
public:
    virtual ~MediaRouting() = default;
    virtual void play_microphone(const MediaFrame& frame) = 0;
    virtual void decode_camera(const MediaFrame& frame) = 0;
    virtual void receive_screen(const MediaFrame& frame) = 0;
};

// Microphone frames are stamped sequence × 20 ms, camera and screen frames
// sequence × 33 ms, saturating at 2^64 − 1 ms.
MediaTimestamp media_timestamp(MediaKind kind, std::uint64_t sequence);

// Sends one frame stamped with the next `media_sequence`. False when the
// payload is over the limit or the sequence is exhausted; each of those
// also stops the medium and sets the status line.
bool publish_frame(MediaTransport& transport, std::uint64_t& media_sequence, MediaControls& controls,
                   const std::string& sender, MediaKind kind, MediaTimestamp timestamp,
                   std::vector<std::uint8_t> payload);

// The last accepted sequence per (sender, kind).
class SequenceTable {
public:
    // Accepts a restart (sequence and timestamp both 0), a first frame, or a
    // strictly higher sequence, and records it; refuses everything else.
    bool accept(const MediaFrame& frame);
    void clear() { m_last.clear(); }
    bool empty() const { return m_last.empty(); }

private:
    std::map<std::pair<std::string, MediaKind>, std::uint64_t> m_last;
};

// Polls the transport once and routes each accepted frame. Frames claiming
// to come from the local user are never played back; microphone frames are
// not played while deafened (but still advance the sequence).
void receive_frames(MediaTransport& transport, std::string_view local_user, bool deafened,
                    SequenceTable& sequences, MediaRouting& routing);

}  // namespace chat
