/*
 * Drives a ChatApp in tests through an offscreen ShotFrame the way the window would. The
 * constructor renders the first frame from a ShotRequest. Each interaction sends its event against
 * the latest DrawnFrame, then syncs, lays out and draws again, replacing that drawing. Clicks aim
 * at the centre of a hit region found by target id in the latest drawing. Labels are read from a
 * freshly built accessibility tree.
 */
#pragma once

// Test support: an application drawn offscreen and redrawn after each
// interaction as the window would (update, layout, draw).

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/app/screenshot.h"
#include "platform/ui/shot_frame.h"

namespace chat::app::testing {

using kivo_ui::AccessNode;
using kivo_ui::DrawnFrame;
using kivo_ui::Event;
using kivo_ui::Key;

// An application drawn offscreen, redrawn after each interaction as the
// window would.
struct Window {
    explicit Window(std::string scenario = "", kivo_ui::ShotSize size = {1280, 800}, float scale = 1.0f,
                    bool read_only = false) {
        request.scenario = std::move(scenario);
        request.size = size;
        request.scale = scale;
        frame = std::make_unique<kivo_ui::ShotFrame>(shot_frame_for(request));
        // Permissions are set before the first render, so that frame already shows the view-only
        // state.
        if (read_only) app.state().permissions = kivo_ui::PermissionContext::view_only();
        auto first = render_frame(app, *frame, request);
        EXPECT_TRUE(first.has_value());
        drawn = std::make_unique<DrawnFrame>(std::move(first.value()));
    }
    void redraw() {
        frame->sync(app);
        EXPECT_TRUE(frame->layout(app).has_value());
        drawn = std::make_unique<DrawnFrame>(frame->draw(app));
    }
    void send(const Event& event) {
        // The event is hit-tested against the previous drawing, so `drawn` must be set first,
        // which the constructor does.
        frame->send(app, event, *drawn);
        redraw();
    }
    void key(Key k, kivo_ui::Modifiers m = {}) { send(Event::key_down(k, m)); }
    void type(std::string text) { send(Event::typed(std::move(text))); }
    const kivo_ui::HitRegion* region(std::string_view id) const {
        auto it = std::find_if(drawn->regions.begin(), drawn->regions.end(),
                               [&](const kivo_ui::HitRegion& r) { return r.target == id; });
        return it == drawn->regions.end() ? nullptr : &*it;
    }
    void click(std::string_view id, kivo_ui::MouseButton button = kivo_ui::MouseButton::Primary) {
        const kivo_ui::HitRegion* r = region(id);
        // ASSERT_NE returns from click when the region is missing, so no pointer events are sent,
        // and the id is printed with the failure.
        ASSERT_NE(r, nullptr) << id;
        kivo_ui::Point at = r->rect.center();
        send(Event::pointer(kivo_ui::EventKind::PointerDown, at, button));
        send(Event::pointer(kivo_ui::EventKind::PointerUp, at, button));
    }
    std::string label(std::string_view id) const {
        AccessNode tree = app.accessibility_tree();
        const AccessNode* node = tree.find(id);
        return node ? node->label : std::string("<none>");
    }

    kivo_ui::ShotRequest request;
    ChatApp app;
    std::unique_ptr<kivo_ui::ShotFrame> frame;
    std::unique_ptr<DrawnFrame> drawn;
};

}  // namespace chat::app::testing
