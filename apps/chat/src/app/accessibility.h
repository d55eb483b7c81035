#pragma once

// What assistive technology and the keyboard see of the window: a tree with
// one node per labelled interactive region of the last frame, labelled for a person
// who cannot see it; Tab focus over those nodes; and semantic actions that
// reach the same code a click does.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/accessibility.h"
#include "platform/ui/canvas.h"
#include "platform/ui/frame.h"

namespace chat::app {

class ChatApp;
struct ChatState;

// The label of a target id, or nothing for regions that get no node
// (message bodies, the floating call, dismiss layers and the surfaces that
// only swallow clicks).
std::optional<std::string> access_label(const ChatState& state, std::string_view target);

// The hover tooltip of an icon-only target (the Inbox and workspace tiles,
// the add-reaction chip, send, the composer's emoji and attach buttons, the
// navigation and people buttons): its label. Nothing for other targets.
std::optional<std::string> icon_tooltip(const ChatState& state, std::string_view target);
// The hover tooltip of any target: icon-only targets and a few more that
// say what they do; empty for the rest.
std::string tooltip_text(const ChatState& state, std::string_view target);

// The regions of a frame that are nodes of the tree, in drawing order.
std::vector<const kivo_ui::HitRegion*> focusable_regions(const ChatState& state,
                                                         const std::vector<kivo_ui::HitRegion>& regions);
kivo_ui::AccessNode build_access_tree(const ChatApp& app);

// Tab (forward) and Shift+Tab (backward), wrapping around.
void move_focus(ChatApp& app, bool backward);
// The focused region's target, when it still exists.
std::optional<std::string> focused_target(const ChatApp& app);
// Outlines the focused region among the frame's regions so far.
void draw_focus_ring(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const ChatState& state);

// Routes a semantic action: menu items to the open menu, text actions to
// the text fields, a default action activates the target like a click.
// Unknown ids do nothing. Returns whether it was taken.
bool perform_semantic(ChatApp& app, const kivo_ui::SemanticAction& action);

}  // namespace chat::app
