/*
 * Stages the screenshot scenarios that open a context menu or put text into an editor. Each
 * recognised name writes the application's state or fields directly, and any other name leaves
 * them untouched.
 */
#include "apps/chat/src/app/text_and_menu_scenarios.h"

#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/app/context_menus.h"

namespace chat::app {

void stage_text_and_menu_scenario(ChatApp& app, std::string_view scenario) {
    // Scenarios are staged before the window size is known; the menus open
    // well inside the smallest screenshot size.
    const kivo_ui::Rect bounds{0, 0, 1280, 800};
    ChatState& state = app.state();
    if (scenario == "context") {
        open_context_menu(app, {MenuKind::Channel, "c_frontend"}, {240, 230}, bounds);
    } else if (scenario == "msgmenu") {
        open_context_menu(app, {MenuKind::Message, "m_me2"}, {360, 300}, bounds);
    } else if (scenario == "edit") {
        state.thread_focus = false;
        // The edit scenario marks m_me2 as being edited and fills the editor with its text, with
        // the cursor at the end.
        state.editing_message = "m_me2";
        app.fields().editor.set_text(
            "That's the one. Starting a huddle to walk through the grid — jump in. Moving it to 3pm so the "
            "west-coast folks can make it.");
        app.fields().editor.move_cursor_to_end();
    } else if (scenario == "composer") {
        state.thread_focus = false;
        // The composer's text is set as pending text, three lines long, rather than typed into a
        // field.
        state.composer.pending_text =
            "Shipping the composer on the shared TextInput — real caret, selection, and Ctrl+C/V now.\n"
            "Enter sends, Shift+Enter for a new line.\n"
            "Please check teh adress";
    }
}

}  // namespace chat::app
