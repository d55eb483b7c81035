#pragma once

// The prepared screens of screenshot mode: each scenario name sets up a view
// state on top of the base demo state, before and after layout.

#include <array>
#include <string_view>

#include "apps/chat/src/app/chat_app.h"

namespace chat::app {

inline constexpr std::array<std::string_view, 22> scenario_names = {"narrow",
                                                                    "history",
                                                                    "compact",
                                                                    "starter",
                                                                    "people",
                                                                    "thread-narrow",
                                                                    "collaboration",
                                                                    "context",
                                                                    "msgmenu",
                                                                    "attach",
                                                                    "attach-loading",
                                                                    "attach-error",
                                                                    "edit",
                                                                    "composer",
                                                                    "call",
                                                                    "share",
                                                                    "floating-call-attached",
                                                                    "floating-call",
                                                                    "floating-call-hover",
                                                                    "floating-call-returning",
                                                                    "floating-call-returned",
                                                                    "agent-work"};

// Before the first update: selection, panels, scrolling, seeding choice.
// An unknown or empty name gets the common reset only: the base state. `scale` is the
// interface scale the shot is drawn at.
void stage_before_layout(ChatApp& app, std::string_view scenario, double scale);
// After layout: situations of floating surfaces.
void stage_after_layout(ChatApp& app, std::string_view scenario);

}  // namespace chat::app
