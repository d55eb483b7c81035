#include "apps/chat/src/app/scenarios.h"

#include "apps/chat/src/app/text_and_menu_scenarios.h"
#include "apps/chat/src/attachments/share_scenarios.h"

namespace chat::app {

namespace {

void common_reset(ChatApp& app) {
    app.open_thread.reset();
    app.right_slide.user_override = false;
    app.right_slide.value = 0;
}

}  // namespace

void stage_before_layout(ChatApp& app, std::string_view scenario) {
    if (scenario == "people") {
        app.open_thread.reset();
        app.right_slide.snap(true);
        return;
    }
    if (scenario == "thread-narrow") {
        app.open_thread = "m_concept";
        app.right_slide.snap(true);
        return;
    }
    if (scenario == "collaboration") {
        app.open_thread = "m_concept";
        app.right_slide.user_override = true;
        app.call.in_call = true;
        app.call.call_channel = "c_huddle";
        return;
    }
    common_reset(app);
    stage_text_and_menu_scenario(app, scenario);
    attachments::stage_share_scenario(app.sharing, scenario);
    if (scenario == "narrow") {
        app.sidebar_slide.snap(false);
    } else if (scenario == "history") {
        app.scroll.scroll_offset = 220 * app.interface_scale;
        app.scroll.follow_latest = false;
    } else if (scenario == "starter") {
        app.starter = true;
    } else if (scenario == "call" || scenario == "share") {
        app.call.in_call = true;
        app.call.call_channel = "c_huddle";
        app.call.call_expanded = true;
        app.call.sharing_screen = scenario == "share";
    } else if (scenario.substr(0, 14) == "floating-call") {
        app.call.in_call = true;
        app.call.call_channel = "c_huddle";
        app.call.call_expanded = false;
    }
}

void stage_after_layout(ChatApp& app, std::string_view scenario) {
    (void)app;
    (void)scenario;
}

}  // namespace chat::app
