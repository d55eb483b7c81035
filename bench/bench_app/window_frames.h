#pragma once

// Frames of the real chat window, in this process: the application's own
// window loop on a private X server (private_display.h) at 1280×800 and
// scale 1 with the demo seed, woken while idle so that each wake draws one
// whole frame (update, layout, draw) and presents it.

#include <optional>

namespace bench {

struct WindowFrames {
    double frame_ms = 0;      // median, update started to frame on screen
    double frame_p99_ms = 0;  // 99th percentile of the same
    double present_ms = 0;    // median, drawing finished to frame on screen
    double present_p99_ms = 0;
    double frame_cpu_ms = 0;    // median processor time of the process
    double present_cpu_ms = 0;  // the same, presenting alone
};

// `frames` woken frames after a few unmeasured ones; nothing, with the
// reason on standard error, without a display.
std::optional<WindowFrames> idle_window_frames(int frames);

}  // namespace bench
