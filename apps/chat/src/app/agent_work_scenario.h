#pragma once

// The "agent-work" screenshot: the demo channel with two agent work
// records under its last messages, one closed and one open with its
// reasoning and steps.

#include "apps/chat/src/app/chat_app.h"

namespace chat::app {

void stage_agent_work_scenario(ChatApp& app);

}  // namespace chat::app
