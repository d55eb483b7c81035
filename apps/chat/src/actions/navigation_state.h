#pragma once

// The navigation fields of the application state: what is selected, the
// thread, the jump target, the person shown and the list's scrolling. The
// operation handler changes them; the views read them. Defaults are the
// built application's.

#include <optional>
#include <string>

namespace chat {

struct NavigationState {
    std::string current_workspace = "ws_acme";
    std::string current_channel = "c_crit";  // empty: no channel selected
    // The workspace the rail's tile stands for; stays put when an Inbox
    // conversation of another workspace is picked.
    std::string context_workspace = "ws_acme";
    bool inbox_mode = false;
    std::optional<std::string> open_thread = std::string("m_concept");
    std::optional<std::string> jump_target;
    bool jump_pending = false;
    std::optional<std::string> shown_person;
    bool thread_focus = false;  // the thread composer has the keyboard focus
    double scroll_offset = 0;
    double content_height = 0;        // the list height remembered from the previous frame
    bool follow_latest = true;        // the list sticks to the newest message
    bool right_panel_forced = false;  // a navigation asked for the right panel to be shown

    bool operator==(const NavigationState&) const = default;
};

}  // namespace chat
