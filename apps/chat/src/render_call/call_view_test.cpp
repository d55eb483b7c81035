/*
 * Checks the call views through the hit regions they register. Each test builds a scene by hand,
 * lays it out with lay_out_call on a 1280 by 800 canvas, draws it and compares the frame's region
 * targets in order. The stage test covers which control-bar buttons remain once write permission
 * is gone and a share is running. The card test covers the floating card's markers and where its
 * pixels land, and shows that the window stops drawing the card once it is detached and shown on
 * the desktop.
 */
#include "apps/chat/src/render_call/call_view.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "apps/chat/src/render_call/call_window.h"

namespace chat::render_call {
namespace {

// Keeps registration order, so the tests check both which regions exist and the order the views
// add them in.
std::vector<std::string> targets(const kivo_ui::Frame& frame) {
    std::vector<std::string> out;
    for (const kivo_ui::HitRegion& r : frame.regions) out.push_back(r.target);
    return out;
}

// The local user is tile 0, then `others` remote participants, each talking and unmuted; with
// others = 3 the layout sees four tiles and the stage reports "4 in the call".
CallScene scene_of(std::size_t others, bool expanded) {
    CallScene scene;
    scene.in_call = true;
    scene.expanded = expanded;
    scene.channel = "c_huddle";
    scene.title = "Design Huddle";
    scene.local_user = "u_me";
    // CallTile's field order is user, talking, muted, audio_only, sharing, name, person, so this
    // local tile is talking and unmuted.
    scene.tiles.push_back({"u_me", true, false, false, false, "You", PersonInfo{"u_me", "Me", "ME", 0}});
    for (std::size_t i = 0; i < others; ++i) {
        std::string id = "u_" + std::to_string(i);
        // Only the remote users go into the roster; the local user appears in the tiles alone.
        scene.roster.push_back({id, std::nullopt, true, false, false, false, false});
        scene.tiles.push_back(
            {id, true, false, false, false, "P" + std::to_string(i), PersonInfo{id, "P", "P", 1}});
    }
    return scene;
}

// The stage surface comes first, ahead of the six bar controls, and the expected list also fixes
// the order of those controls.
TEST(CallView, StageRegistersItsControlsOverASwallowingSurface) {
    kivo_ui::Theme theme = kivo_ui::Theme::dark();
    kivo_ui::TextRenderer text;
    kivo_ui::Canvas canvas(1280, 800);
    kivo_ui::Frame frame(theme, text, {0, 0, 1280, 800});
    CallScene scene = scene_of(3, true);
    CallLayout laid = lay_out_call(scene, {}, {316, 60, 964, 740}, {0, 60, 1280, 740}, theme, text);
    ASSERT_TRUE(laid.stage);
    EXPECT_EQ(laid.stage->tiles.size(), 4u);
    EXPECT_EQ(laid.stage->count_line, "4 in the call");
    draw_stage(canvas, frame, scene, *laid.stage);
    std::vector<std::string> ids = targets(frame);
    std::vector<std::string> want = {"chat.control:call-stage", "chat.call-mute",         "chat.call-deafen",
                                     "chat.call-audio-only",    "chat.call-share-screen", "chat.call-expand",
                                     "chat.call-leave"};
    EXPECT_EQ(ids, want);
    // The bar's bottom lies 18 above the content's bottom.
    EXPECT_DOUBLE_EQ(laid.stage->bar.bottom(), 800 - 18);

    // Without the write permission the first three are not offered; a
    // running share can still be stopped.
    scene.may_write = false;
    // Sharing is set in three places (the scene flag, the local tile and the presenter index) so
    // the layout features the screen and the count line names the local share.
    scene.sharing_screen = true;
    scene.tiles[0].sharing = true;
    scene.presenter = 0;
    laid = lay_out_call(scene, {}, {316, 60, 964, 740}, {0, 60, 1280, 740}, theme, text);
    EXPECT_TRUE(laid.stage->featured);
    EXPECT_EQ(laid.stage->count_line, "4 in the call · You are sharing a screen");
    // A fresh frame, so only this draw's regions are compared and none from the first draw are
    // mixed in.
    kivo_ui::Frame frame2(theme, text, {0, 0, 1280, 800});
    draw_stage(canvas, frame2, scene, *laid.stage);
    // Mute, deafen and audio-only drop out without write permission, while share-screen stays
    // because a share is already running.
    want = {"chat.control:call-stage", "chat.call-share-screen", "chat.call-expand", "chat.call-leave"};
    EXPECT_EQ(targets(frame2), want);
}

// The placement gets the attached video size, taken from the full-width area, and the card chrome
// at scale 1 before the layout runs, so the card is attached in the window.
TEST(CallView, CardControlsLieBetweenItsMarkers) {
    kivo_ui::Theme theme = kivo_ui::Theme::light();
    kivo_ui::TextRenderer text;
    kivo_ui::Canvas canvas(1280, 800);
    kivo_ui::Frame frame(theme, text, {0, 0, 1280, 800});
    CallScene scene = scene_of(3, false);
    CallWindowState window;
    window.placement.set_attached_video_size(attached_video_size({0, 60, 1280, 740}));
    window.placement.set_attached_chrome(card_chrome(0, 1));
    CallLayout laid = lay_out_call(scene, window, {316, 60, 964, 740}, {0, 60, 1280, 740}, theme, text);
    ASSERT_TRUE(laid.card);
    EXPECT_TRUE(laid.card_in_window);
    EXPECT_EQ(laid.card->roster_text, "▸ 4 in call · peer-to-peer");
    draw_floating_call(canvas, frame, scene, *laid.card);
    // floating_begin comes first as the box that takes stray clicks, then the grip, the
    // participants line and four buttons, with floating_end last, so every control lies between
    // the two markers.
    std::vector<std::string> want = {std::string(floating_begin), std::string(floating_grip),
                                     "chat.call-participants",    "chat.call-mute",
                                     "chat.call-deafen",          "chat.call-expand",
                                     "chat.call-leave",           std::string(floating_end)};
    EXPECT_EQ(targets(frame), want);
    // The card is drawn where the layout put it: its panel colour at its
    // centre-left, below the self view.
    const kivo_ui::Rect& card = laid.card->card;
    EXPECT_NE(canvas.pixel(int(card.left() + 4), int(laid.card->video.bottom() + 50)), 0u);
    // A point 40 outside the card's top-left corner stays zero, so nothing was painted there.
    EXPECT_EQ(canvas.pixel(int(card.left() - 40), int(card.top() - 40)), 0u);

    // Detached and shown on the desktop, the window no longer draws it.
    window.placement.detach_to_desktop({760, 300, 320, 170});
    // Both the detach and detached_shown are set; together they make the layout report
    // card_in_window false, with the card's video exactly at the desktop rectangle.
    window.detached_shown = true;
    laid = lay_out_call(scene, window, {316, 60, 964, 740}, {0, 60, 1280, 740}, theme, text);
    EXPECT_FALSE(laid.card_in_window);
    EXPECT_EQ(laid.card->video, (kivo_ui::Rect{760, 300, 320, 170}));
}

}  // namespace
}  // namespace chat::render_call
