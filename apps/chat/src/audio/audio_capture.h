#pragma once

// The microphone as Opus packets: mono, 48 kHz, one packet per 20 ms.

#include <cstdint>
#include <optional>
#include <vector>

#include "apps/chat/src/audio/media_pipeline.h"
#include "platform/base/result.h"

namespace chat {

inline constexpr const char* capture_launch =
    "autoaudiosrc ! audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=1 ! opusenc ! "
    "appsink name=sink sync=false max-buffers=8 drop=true";

// The sink keeps this many packets; a drain returns no more.
inline constexpr std::size_t max_packets_per_drain = 8;

// The capture pipeline playing, or why it could not start.
kivo::Result<MediaPipeline> start_capture();

// Every packet captured since the last drain, oldest first, without
// waiting, at most 8 (the sink keeps at most 8 and drops older ones). An error means
// the device failed after starting: drop the pipeline and start again later.
kivo::Result<std::vector<std::vector<std::uint8_t>>> drain_capture(MediaPipeline& capture);

}  // namespace chat
