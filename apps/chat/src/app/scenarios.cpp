/*
 * Applies screenshot scenarios to the demo state of a ChatApp. Before layout, unknown names become
 * empty. The three right-panel scenarios return early, skipping the common reset; every other name
 * is reset, then handed to the text, menu and share staging, then given its own tweaks. After
 * layout, only a laid-out floating call card is adjusted.
 */
#include "apps/chat/src/app/scenarios.h"

#include <algorithm>

#include "apps/chat/src/app/agent_work_scenario.h"
#include "apps/chat/src/app/targets.h"
#include "apps/chat/src/app/text_and_menu_scenarios.h"
#include "apps/chat/src/attachments/share_scenarios.h"
#include "apps/chat/src/render_call/call_window.h"

namespace chat::app {

namespace {

// The reset closes any thread, lets the right panel slide follow its default with value 0, and
// restores the call window to its default.
void common_reset(ChatState& state) {
    state.open_thread.reset();
    state.right_slide.user_override = false;
    state.right_slide.value = 0;
    state.call.window = {};
}

}  // namespace

void stage_before_layout(ChatApp& app, std::string_view scenario, double scale) {
    ChatState& state = app.state();
    // A name that is not a scenario stages nothing beyond the common reset,
    // even one that begins like a scenario's name.
    if (std::find(scenario_names.begin(), scenario_names.end(), scenario) == scenario_names.end())
        scenario = {};
    // These early returns skip common_reset and the delegated staging, so the rest of the base
    // state stays as it was.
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
        // Collaboration opens the panel through user_override rather than snap, and starts a
        // collapsed call in c_huddle.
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
        // The offset is scaled so the same messages show at any interface scale; follow_latest is
        // turned off so the list is not pulled back to the end.
        state.scroll.scroll_offset = 220 * scale;
        state.scroll.follow_latest = false;
    } else if (scenario == "starter") {
        state.starter = true;
    } else if (scenario == "call" || scenario == "share") {
        state.call.in_call = true;
        state.call.call_channel = "c_huddle";
        state.call.call_expanded = true;
        state.call.sharing_screen = scenario == "share";
    } else if (scenario == "agent-work") {
        stage_agent_work_scenario(app);
    } else if (scenario.starts_with("floating-call")) {
        state.call.in_call = true;
        state.call.call_channel = "c_huddle";
        state.call.call_expanded = false;
    }
}

void stage_after_layout(ChatApp& app, std::string_view scenario) {
    const render_call::CallLayout& call = app.frame_layout().call;
    // Without a laid-out call card, nothing is staged, even for the hover scenario.
    if (!call.card) return;
    ChatState& state = app.state();
    render_call::stage_floating_call(state.call, scenario, call.card_content, call.card->video,
                                     app.frame_layout().scale);
    if (scenario == "floating-call-hover") state.hovered = std::string(target::call_leave);
}

}  // namespace chat::app
