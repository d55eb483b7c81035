#pragma once

// Raw RGBA video from GStreamer for the camera and the shared screen. The
// sinks keep at most two frames and drop older ones, so a slow frame loop
// lowers the frame rate instead of building up delay.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/chat/src/audio/media_pipeline.h"
#include "platform/base/result.h"

namespace chat {

inline constexpr int camera_width = 640;
inline constexpr int camera_height = 480;
inline constexpr int screen_width = 1280;
inline constexpr int screen_height = 960;
inline constexpr int video_frame_rate = 30;

// "autovideosrc ! videoconvert ! videoscale ! video/x-raw,format=RGBA,width=W,height=H ! appsink ...".
std::string camera_launch(int width, int height);
// The same from "pipewiresrc path=<node>".
std::string screen_launch(std::uint32_t node, int width, int height);

// The pipeline playing, with its application sink called "sink".
kivo::Result<MediaPipeline> start_video_capture(const std::string& launch);

// The newest frame since the last pull (older ones are discarded), or
// nothing; never waits. An error means the pipeline failed after starting.
kivo::Result<std::optional<std::vector<std::uint8_t>>> pull_newest_frame(MediaPipeline& capture);

}  // namespace chat
