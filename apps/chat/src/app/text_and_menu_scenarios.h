#pragma once

// Screenshot set-ups that open a menu or put text into an editor.

#include <string_view>

namespace chat::app {

class ChatApp;

// The screenshot set-ups of the text-entry and menu screens ("context",
// "msgmenu", "edit", "composer"), on top of the common reset.
void stage_text_and_menu_scenario(ChatApp& app, std::string_view scenario);

}  // namespace chat::app
