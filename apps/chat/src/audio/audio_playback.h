#pragma once

// One playback pipeline for every peer's Opus packets. Packets are laid on
// one timeline in arrival order, 20 ms each, whatever their own timestamps
// say: two peers talking at once simply take turns in 20 ms slots.

#include <cstdint>
#include <span>

#include "apps/chat/src/audio/media_pipeline.h"
#include "platform/base/result.h"

namespace chat {

// Every Opus packet, captured or played, holds this much sound.
inline constexpr std::uint64_t packet_ms = 20;
inline constexpr int sample_rate_hz = 48000;

inline constexpr const char* playback_launch =
    "appsrc name=src is-live=true format=time ! opusdec ! audioconvert ! audioresample ! autoaudiosink";

struct AudioPlayback {
    MediaPipeline pipeline;
    std::uint64_t position_ms = 0;
};

// A new pipeline; its timeline starts at 0.
kivo::Result<AudioPlayback> start_playback();

// Pushes one packet into the next 20 ms slot; an empty packet is ignored and
// takes no slot. A timeline that fell behind the pipeline's clock (packets
// came late) first moves up to the clock, or the sink would drop them all.
// An error means the pipeline failed: drop it, and the next packet starts a
// new one.
kivo::Status play_packet(AudioPlayback& playback, std::span<const std::uint8_t> packet);

}  // namespace chat
