/*
 * Tests the call window functions on a collapsed call in channel c_huddle with a 240 by 170
 * attached video. A table of surface events checks the detached, shown and confirmed flags after
 * each event kind. The remaining tests trace a return flying back to the dock, a drag that asks
 * for a desktop surface once, when the surface is listed, and each screenshot situation.
 */
#include "apps/chat/src/render_call/call_window.h"

#include <gtest/gtest.h>

namespace chat::render_call {
namespace {

using kivo_ui::Rect;
using kivo_ui::SurfaceEvent;
using kivo_ui::SurfaceEventKind;

// The content area used throughout; the dock position is measured from it, not written out.
const Rect content{316, 60, 964, 740};

// In a call and collapsed, so drags and the surface listing apply; the attached size and chrome at
// scale 1 give the placement a card to position.
LocalCall collapsed_call() {
    LocalCall call;
    call.in_call = true;
    call.call_channel = "c_huddle";
    call.window.placement.set_attached_video_size({240, 170});
    call.window.placement.set_attached_chrome(card_chrome(0, 1));
    return call;
}

TEST(CallWindow, SurfaceEvents) {
    // Equal to the rectangle used for detached_before, so a detach either way lands at {900, 100,
    // 240, 170}.
    const kivo_ui::ProtocolRect placed{900, 100, 240, 170};
    struct Case {
        const char* name;
        SurfaceEvent event;
        bool detached_before;
        bool detached_after;
        bool shown_after;
        bool confirmed_after;
    };
    // After each event come: detached before, then detached, shown and confirmed after. Placed
    // never confirms; only a Shown without a rectangle on a detached card does; Adopted,
    // ReturnRequested and Closed all reattach.
    const Case cases[] = {
        {"placed", {SurfaceEventKind::Placed, "chat-call:c_huddle", placed, true}, false, true, true, false},
        {"placed hidden",
         {SurfaceEventKind::Placed, "chat-call:c_huddle", placed, false},
         false,
         true,
         false,
         false},
        {"placed empty",
         {SurfaceEventKind::Placed, "chat-call:c_huddle", kivo_ui::ProtocolRect{1, 1, 0, 5}, true},
         false,
         false,
         false,
         false},
        {"other surface",
         {SurfaceEventKind::Placed, "chat-call:c_other", placed, true},
         false,
         false,
         false,
         false},
        {"shown",
         {SurfaceEventKind::Shown, "chat-call:c_huddle", std::nullopt, false},
         true,
         true,
         true,
         true},
        {"shown attached",
         {SurfaceEventKind::Shown, "chat-call:c_huddle", std::nullopt, false},
         false,
         false,
         false,
         false},
        {"shown with rect",
         {SurfaceEventKind::Shown, "chat-call:c_huddle", placed, false},
         true,
         true,
         false,
         false},
        {"adopted",
         {SurfaceEventKind::Adopted, "chat-call:c_huddle", std::nullopt, false},
         true,
         false,
         false,
         false},
        {"returned",
         {SurfaceEventKind::ReturnRequested, "chat-call:c_huddle", std::nullopt, false},
         true,
         false,
         false,
         false},
        {"closed",
         {SurfaceEventKind::Closed, "chat-call:c_huddle", std::nullopt, false},
         true,
         false,
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh call for each case, so no flag from one case carries into the next.
        LocalCall call = collapsed_call();
        if (c.detached_before) call.window.placement.detach_to_desktop({900, 100, 240, 170});
        // The current rectangle is passed as video, which only the reattaching kinds read.
        Rect video = call.window.placement.rect(content);
        handle_call_surface_event(call, c.event, content, video);
        EXPECT_EQ(call.window.placement.is_detached(), c.detached_after);
        EXPECT_EQ(call.window.detached_shown, c.shown_after);
        EXPECT_EQ(call.window.detach_confirmed, c.confirmed_after);
        // A fresh detach must put the card exactly where the desktop placed it.
        if (c.detached_after && !c.detached_before) {
            EXPECT_EQ(call.window.placement.rect(content), (Rect{900, 100, 240, 170}));
        }
    }
}

TEST(CallWindow, ReturnFliesBackToTheDock) {
    LocalCall call = collapsed_call();
    // The dock is measured before detaching so the return can be compared with it.
    Rect dock = call.window.placement.rect(content);
    call.window.placement.detach_to_desktop({1400, 500, 240, 170});
    // This first step sets the placement's clock to 10 s, so the return starts at a known time.
    step_call_window(call, 10.0, 0.016);
    handle_call_surface_event(call,
                              {SurfaceEventKind::ReturnRequested, "chat-call:c_huddle", std::nullopt, false},
                              content, {1400, 500, 240, 170});
    // The logical rectangle is the dock at once; only the presentation lags, offset to the right
    // (dx > 0) toward the desktop spot at x 1400, and by 11 s it is back to the identity.
    EXPECT_EQ(call.window.placement.rect(content), dock);
    EXPECT_TRUE(step_call_window(call, 10.1, 0.1));
    EXPECT_GT(call.window.placement.presentation(content).dx, 0);
    EXPECT_FALSE(step_call_window(call, 11.0, 0.1));
    EXPECT_EQ(call.window.placement.presentation(content), kivo_ui::FloatingPlacement::Presentation{});
}

TEST(CallWindow, DraggingOutAsksForASurfaceOnce) {
    LocalCall call = collapsed_call();
    Rect video = call.window.placement.rect(content);
    // The card layout is built by hand at roster 0 and scale 1; the grip is taken 10 below the
    // card's top.
    Rect card = card_rect(video, 0, 1);
    CardLayout laid;
    laid.video = video;
    laid.card = card;
    laid.surface = surface_rect(card, 1);
    kivo_ui::Point grip{card.center().x, card.top() + 10};
    begin_card_drag(call, grip, content);
    // A move 100 left and 50 down stays in the window: the card follows by the same x offset and
    // no request is made.
    update_card_drag(call, {grip.x - 100, grip.y + 50}, content, laid, "dev.kivo.chat");
    EXPECT_FALSE(call.window.pending_detach);
    EXPECT_EQ(call.window.placement.rect(content).x, video.x - 100);
    // x 1400 is past the content's right edge at 316 + 964 = 1280, so the card leaves the window
    // and the request is recorded.
    update_card_drag(call, {1400, grip.y}, content, laid, "dev.kivo.chat");
    ASSERT_TRUE(call.window.pending_detach);
    const kivo_ui::DetachRequest& request = *call.window.pending_detach;
    EXPECT_EQ(request.surface_id, "chat-call:c_huddle");
    EXPECT_EQ(request.title, "Active call");
    EXPECT_EQ(request.app_id, "dev.kivo.chat");
    EXPECT_EQ(request.activity_id, "active-call:c_huddle");
    EXPECT_EQ(request.surface_size, laid.surface.size());
    // Once the request has been taken, a further move outside must not ask again.
    call.window.pending_detach.reset();
    update_card_drag(call, {1500, grip.y}, content, laid, "dev.kivo.chat");
    EXPECT_FALSE(call.window.pending_detach);
    end_card_drag(call);
    EXPECT_FALSE(call.window.placement.dragging());
}

// Collapsed and unpinned lists nothing; pinning lists one surface with the layout's rectangle;
// expanding hides it; detaching lists it again; leaving the call hides it.
TEST(CallWindow, SurfaceListedWhileDetachedOrPinned) {
    LocalCall call = collapsed_call();
    CallLayout laid;
    laid.card = CardLayout{};
    laid.card->surface = {1, 2, 3, 4};
    EXPECT_TRUE(call_surfaces(call, laid).empty());
    call.window.surface_pinned = true;
    ASSERT_EQ(call_surfaces(call, laid).size(), 1u);
    EXPECT_EQ(call_surfaces(call, laid)[0],
              (kivo_ui::FloatingSurface{"chat-call:c_huddle", {1, 2, 3, 4}, true}));
    call.call_expanded = true;
    EXPECT_TRUE(call_surfaces(call, laid).empty());
    call.call_expanded = false;
    call.window.surface_pinned = false;
    call.window.placement.detach_to_desktop({0, 0, 10, 10});
    EXPECT_EQ(call_surfaces(call, laid).size(), 1u);
    call.in_call = false;
    EXPECT_TRUE(call_surfaces(call, laid).empty());
}

TEST(CallWindow, ScreenshotSituations) {
    Rect video{1000, 100, 240, 170};
    {
        LocalCall call = collapsed_call();
        // A name outside the family leaves the call equal to a fresh one; the attached situation
        // keeps the card docked.
        stage_floating_call(call, "call", content, video, 1);
        EXPECT_EQ(call, collapsed_call());
        stage_floating_call(call, "floating-call-attached", content, video, 1);
        EXPECT_FALSE(call.window.placement.is_detached());
    }
    // Both names take the general path: detached at (760, 300) with the video's 240 by 170 size,
    // shown and confirmed.
    for (const char* name : {"floating-call", "floating-call-hover"}) {
        LocalCall call = collapsed_call();
        stage_floating_call(call, name, content, video, 1);
        EXPECT_TRUE(call.window.placement.is_detached());
        EXPECT_EQ(call.window.placement.rect(content), (Rect{760, 300, 240, 170}));
        EXPECT_TRUE(call.window.detached_shown);
        EXPECT_TRUE(call.window.detach_confirmed);
    }
    {
        LocalCall call = collapsed_call();
        // x 604 = 724 - 120 puts the 240-wide card's centre under the pointer, and y 228 = 210 +
        // 18 keeps the grip's offset.
        stage_floating_call(call, "floating-call-returning", content, video, 1);
        EXPECT_TRUE(call.window.placement.dragging());
        // Grabbed 18 above the centre of the top edge, dropped at (724, 210).
        EXPECT_EQ(call.window.placement.rect(content), (Rect{724 - 120, 228, 240, 170}));
    }
    {
        LocalCall call = collapsed_call();
        // The return request reattaches the card, and the pinned hand-off keeps a presentation
        // that is not the identity without animating.
        stage_floating_call(call, "floating-call-returned", content, video, 1);
        EXPECT_FALSE(call.window.placement.is_detached());
        // Half-way home, held there.
        EXPECT_NE(call.window.placement.presentation(content), kivo_ui::FloatingPlacement::Presentation{});
        EXPECT_FALSE(call.window.placement.is_handoff_animating());
    }
    {
        LocalCall call = collapsed_call();
        call.roster_expanded = true;
        // roster_expanded turns false while roster_t is held at 0.75; the pin makes the step
        // report no movement and leave it there.
        stage_floating_call(call, "floating-call-collapse-250", content, video, 1);
        EXPECT_FALSE(call.roster_expanded);
        EXPECT_DOUBLE_EQ(call.window.roster_t, 0.75);
        EXPECT_FALSE(step_call_window(call, 1, 0.1));
        EXPECT_DOUBLE_EQ(call.window.roster_t, 0.75);
        LocalCall odd = collapsed_call();
        odd.roster_expanded = true;
        // A non-numeric suffix leaves the roster state as it was.
        stage_floating_call(odd, "floating-call-collapse-soon", content, video, 1);
        EXPECT_TRUE(odd.roster_expanded);
    }
}

}  // namespace
}  // namespace chat::render_call
