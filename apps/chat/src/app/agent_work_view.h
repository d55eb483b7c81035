#pragma once

// The record of an agent's work, shown under the message it answers: one
// compact line (the state, since when, how many steps) that a click opens
// into the agent's reasoning and its steps with their outcomes. Which
// records are open is `ChatState::expanded_work`; the block's height is
// decided in the layout pass, from the same measures the drawing uses.

#include <string>
#include <string_view>

#include "apps/chat/src/agents/agent_work.h"
#include "apps/chat/src/app/chat_state.h"
#include "platform/ui/canvas.h"
#include "platform/ui/frame.h"
#include "platform/ui/text_renderer.h"

namespace chat::app {

// "Doing: drafting the agenda · for Thursday", "Waiting for Calendar" ...
std::string agent_state_summary(const AgentWorkState& state);
// The mark and word shown before a step: "✓ Applied", "✕ Refused" ...
std::string_view outcome_mark(const AgentStepOutcome& outcome);
std::string outcome_text(const AgentStepOutcome& outcome);

// The space the block takes under a message, including the gap below it,
// for a text column `width` pixels wide at interface scale `s`.
double agent_work_height(kivo_ui::TextRenderer& text, const AgentWork& work, bool expanded, double width,
                         double s);

// Paints the block of `message` (which carries a record) with its top-left
// at `origin`, and registers the toggle over its summary line.
void draw_agent_work(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const ChatState& state,
                     const MessageInfo& message, kivo_ui::Point origin, double width);

}  // namespace chat::app
