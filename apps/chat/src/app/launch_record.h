#pragma once

// The launch record of kivo-chat: what the toolkit needs to know to open the
// window, render screenshots and reach the workspace document.

#include "platform/ui/launch.h"

namespace chat::app {

// The application id handed to the toolkit.
inline constexpr const char* app_id = "dev.kivo.chat";

kivo_ui::LaunchRecord make_launch_record();

}  // namespace chat::app
