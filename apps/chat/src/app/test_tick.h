#pragma once

// Test support: one per-frame update of an application in a 1280 × 800
// window, as the frame loop would run it.

#include "apps/chat/src/app/chat_app.h"

namespace chat::app::testing {

inline void tick(ChatApp& app, double now = 1) {
    kivo_ui::Theme theme = kivo_ui::Theme::dark();
    kivo_ui::UpdateContext ctx;
    ctx.now = now;
    ctx.window = {0, 0, 1280, 800};
    ctx.theme = &theme;
    app.update(ctx);
}

}  // namespace chat::app::testing
