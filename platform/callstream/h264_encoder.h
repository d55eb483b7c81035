#pragma once

// One H.264 stream from raw RGBA frames (OpenH264, baseline profile, one
// slice, one thread). Every access unit is Annex B. The first unit and every
// key frame carry SPS and PPS, and a key frame comes at least every two
// seconds, so a viewer who joins mid-stream (and cannot ask for one) shows a
// picture within two seconds.
//
// Thread-bound: one thread uses an encoder at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/base/result.h"
#include "platform/callstream/frame_error.h"

class ISVCEncoder;

namespace kivo_callstream {

using Clock = std::chrono::steady_clock;

// Camera pictures and screen content are coded with different tools.
enum class VideoContent { Camera, Screen };

// Never longer than this between two key frames.
inline constexpr std::chrono::milliseconds key_frame_interval{2000};

class H264Encoder {
public:
    static kivo::Result<std::unique_ptr<H264Encoder>> create(int width, int height, int frame_rate,
                                                             VideoContent content = VideoContent::Camera);
    ~H264Encoder();
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }

    // One access unit for one RGBA frame (width × height × 4 bytes), or an
    // empty unit when the encoder chose to send nothing for it.
    kivo::Result<std::vector<std::uint8_t>, FrameError> encode(std::span<const std::uint8_t> rgba,
                                                               Clock::time_point now = Clock::now());
    // The next frame becomes a key frame.
    void force_key_frame() { m_force_key = true; }
    // Whether the frame encoded at `now` will be a key frame.
    bool key_frame_due(Clock::time_point now) const {
        return !m_had_key || m_force_key || now - m_last_key >= key_frame_interval;
    }

private:
    H264Encoder(int width, int height, int frame_rate);

    int m_width;
    int m_height;
    int m_frame_rate;
    ISVCEncoder* m_encoder = nullptr;
    std::vector<std::uint8_t> m_i420;
    std::vector<std::uint8_t> m_parameter_sets;  // SPS and PPS of the first unit
    std::uint64_t m_frames = 0;
    bool m_force_key = false;
    Clock::time_point m_last_key{};
    bool m_had_key = false;
};

}  // namespace kivo_callstream
