#pragma once

// Screenshot mode: renders one prepared screen of the application into a PNG.

#include <string>

#include "platform/base/result.h"
#include "platform/ui/launch.h"
#include "platform/ui/shot_frame.h"

namespace chat::app {

class ChatApp;

// Stages the request's scenario on `app` and draws one frame of the
// requested size (1280 × 800 when absent) and theme. Layout failures carry
// the toolkit's text.
kivo::Result<kivo_ui::DrawnFrame> render_frame(ChatApp& app, kivo_ui::ShotFrame& frame,
                                               const kivo_ui::ShotRequest& request);

// The frame the request asks for: its size, else 1280 × 800, and its theme.
kivo_ui::ShotFrame shot_frame_for(const kivo_ui::ShotRequest& request);

// The whole screenshot: "missing screenshot output" without a path; on
// success prints "chat: wrote shot to <path>".
kivo::Status render_shot(const kivo_ui::ShotRequest& request);

}  // namespace chat::app
