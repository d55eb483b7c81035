#include "apps/chat/src/app/scenarios.h"

#include "apps/chat/src/app/context_menus.h"
#include "apps/chat/src/attachments/share_scenarios.h"

namespace chat::app {

namespace {

// The set-ups of the text-entry and menu screens ("context", "msgmenu",
// "edit", "composer"), on top of the common reset.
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
        state.editing_message = "m_me2";
        app.fields().editor.set_text(
            "That's the one. Starting a huddle to walk through the grid — jump in. Moving it to 3pm so the "
            "west-coast folks can make it.");
        app.fields().editor.move_cursor_to_end();
    } else if (scenario == "composer") {
        state.thread_focus = false;
        state.composer.pending_text =
            "Shipping the composer on the shared TextInput — real caret, selection, and Ctrl+C/V now.\n"
            "Enter sends, Shift+Enter for a new line.\n"
            "Please check teh adress";
    }
}

void common_reset(ChatState& state) {
    state.open_thread.reset();
    state.right_slide.user_override = false;
    state.right_slide.value = 0;
}

}  // namespace

void stage_before_layout(ChatApp& app, std::string_view scenario, double scale) {
    ChatState& state = app.state();
    if (scenario == "people") {
        state.open_thread.reset();
        state.right_slide.snap(true);
        return;
    }
    if (scenario == "thread-narrow") {
        state.open_thread = "m_concept";
        state.right_slide.snap(true);
        return;
    }
    if (scenario == "collaboration") {
        state.open_thread = "m_concept";
        state.right_slide.user_override = true;
        state.call.in_call = true;
        state.call.call_channel = "c_huddle";
        return;
    }
    common_reset(state);
    stage_text_and_menu_scenario(app, scenario);
    attachments::stage_share_scenario(state.sharing, scenario);
    if (scenario == "narrow") {
        state.sidebar_slide.snap(false);
    } else if (scenario == "history") {
        state.scroll.scroll_offset = 220 * scale;
        state.scroll.follow_latest = false;
    } else if (scenario == "starter") {
        state.starter = true;
    } else if (scenario == "call" || scenario == "share") {
        state.call.in_call = true;
        state.call.call_channel = "c_huddle";
        state.call.call_expanded = true;
        state.call.sharing_screen = scenario == "share";
    } else if (scenario.starts_with("floating-call")) {
        state.call.in_call = true;
        state.call.call_channel = "c_huddle";
        state.call.call_expanded = false;
    }
}

void stage_after_layout(ChatApp& app, std::string_view scenario) {
    (void)app;
    (void)scenario;
}

}  // namespace chat::app
