/*
 * Checks screenshot mode end to end and the scenarios it stages, then drives events into the
 * staged frames. The helper shoot builds a ShotRequest, turns it into a frame with shot_frame_for
 * and renders through render_frame. It keeps the app, the frame and the drawn frame together in
 * one Shot, so later frame.send calls reach the same app with the same hit regions. region looks
 * hit regions up by target string, and most checks read either the app's state or those regions'
 * rectangles. The RenderShot tests go through render_shot and the launcher's run instead, and
 * compare PNG files written to the temporary directory.
 */
#include "apps/chat/src/app/screenshot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/app/launch_record.h"
#include "apps/chat/src/app/scenarios.h"
#include "apps/chat/src/app/targets.h"

namespace chat::app {
namespace {

using kivo_ui::DrawnFrame;
using kivo_ui::HitRegion;
using kivo_ui::ShotRequest;

// Keeps the staged app with the frame and the drawn regions it was rendered into, since events
// sent later are resolved against drawn.regions and applied to app.
struct Shot {
    ChatApp app;
    kivo_ui::ShotFrame frame;
    DrawnFrame drawn;
};

// The defaults give the 1280 × 800 dark shot at scale 1. A failed render is reported through
// EXPECT_TRUE, but the Shot is still returned, so the calling test goes on with a drawn frame that
// has no regions.
std::unique_ptr<Shot> shoot(std::optional<std::string> scenario, std::optional<kivo_ui::ShotSize> size = {},
                            float scale = 1.0f, kivo_ui::ThemeChoice theme = kivo_ui::ThemeChoice::Dark) {
    ShotRequest request;
    request.scenario = std::move(scenario);
    request.size = size;
    request.scale = scale;
    request.theme = theme;
    kivo_ui::ShotFrame frame = shot_frame_for(request);
    auto shot =
        std::unique_ptr<Shot>(new Shot{ChatApp(), std::move(frame), DrawnFrame{kivo_ui::Canvas(1, 1), {}}});
    auto drawn = render_frame(shot->app, shot->frame, request);
    EXPECT_TRUE(drawn.has_value());
    if (drawn) shot->drawn = std::move(drawn.value());
    return shot;
}

// Returns the first region whose target equals the string, or nullptr, so tests can assert both
// presence and absence.
const HitRegion* region(const DrawnFrame& drawn, std::string_view target) {
    auto it = std::find_if(drawn.regions.begin(), drawn.regions.end(),
                           [&](const HitRegion& r) { return r.target == target; });
    return it == drawn.regions.end() ? nullptr : &*it;
}

TEST(LaunchRecord, ListsTheScenariosAndDefaults) {
    kivo_ui::LaunchRecord record = make_launch_record();
    // Fixes the scenario count and the names at both ends of the list; adding or reordering
    // scenarios changes these.
    ASSERT_EQ(record.shot_scenarios.size(), 22u);
    EXPECT_EQ(record.shot_scenarios.front(), "narrow");
    EXPECT_EQ(record.shot_scenarios.back(), "agent-work");
    EXPECT_EQ(record.default_size(), (kivo_ui::ShotSize{1280, 800}));
    EXPECT_TRUE(record.quit_on_close());
    EXPECT_FALSE(record.fullscreen);
    EXPECT_FALSE(record.borderless);
    EXPECT_TRUE(record.resizable);
    EXPECT_TRUE(record.high_dpi);
    // Only the number of dots in the application id is checked, not its text.
    EXPECT_EQ(std::count(record.app_id.begin(), record.app_id.end(), '.'), 2);
}

TEST(RenderShot, WithoutAnOutputPathRendersNothing) {
    ShotRequest request;
    request.scenario = "history";
    kivo::Status status = render_shot(request);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "missing screenshot output");
}

TEST(RenderShot, WritesThePngAndSaysWhere) {
    auto path = std::filesystem::temp_directory_path() / "chat_app_render_shot_test.png";
    ShotRequest request;
    request.output = path.string();
    // Stdout is captured so the announcement line, including its trailing newline, can be compared
    // exactly.
    testing::internal::CaptureStdout();
    kivo::Status status = render_shot(request);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(out, "chat: wrote shot to " + path.string() + "\n");
    auto image = kivo_ui::read_png(path.string());
    ASSERT_TRUE(image);
    // No size or scenario was requested, so the file has the default 1280 × 800.
    EXPECT_EQ(image.value().width(), 1280);
    EXPECT_EQ(image.value().height(), 800);
    std::filesystem::remove(path);
}

TEST(RenderShot, AnUnknownScenarioWritesTheBaseShot) {
    auto dir =
        std::filesystem::temp_directory_path() / ("chat_app_unknown_scenario_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string base = (dir / "base.png").string(), unknown = (dir / "unknown.png").string();
    kivo_ui::LaunchRecord record = make_launch_record();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // "floating-call-x" begins like a scenario's name and still stages none.
    EXPECT_EQ(kivo_ui::run(record, {"--shot", base}, "kivo-chat"), 0);
    EXPECT_EQ(kivo_ui::run(record, {"--shot", unknown, "--scenario", "floating-call-x"}, "kivo-chat"), 0);
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    // The unrecognised name must not produce an "unknown scenario" message on stderr, and both
    // runs exit with 0.
    EXPECT_EQ(err.find("unknown scenario"), std::string::npos) << err;
    auto a = kivo_ui::read_png(base);
    auto b = kivo_ui::read_png(unknown);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->width(), b->width());
    ASSERT_EQ(a->height(), b->height());
    bool same = true;
    // Compares every pixel and stops at the first difference; equal images mean the unknown name
    // staged nothing on top of the base screen.
    for (int y = 0; y < a->height() && same; ++y)
        for (int x = 0; x < a->width() && same; ++x) same = a->pixel(x, y) == b->pixel(x, y);
    EXPECT_TRUE(same);
    std::filesystem::remove_all(dir);
}

TEST(Scenarios, DefaultShowsAcmeDesignCritWithoutAThread) {
    auto shot = shoot(std::nullopt);
    EXPECT_EQ(shot->app.state().current_workspace, "ws_acme");
    EXPECT_EQ(shot->app.state().current_channel, "c_crit");
    EXPECT_FALSE(shot->app.state().open_thread);
    EXPECT_EQ(shot->drawn.canvas.width(), 1280);
    EXPECT_NE(region(shot->drawn, target::inbox), nullptr);
    EXPECT_NE(region(shot->drawn, "chat.channel:c_crit"), nullptr);
    EXPECT_NE(region(shot->drawn, "chat.voice-channel:c_huddle"), nullptr);
    // While the list follows the newest message no jump pill is drawn, and at full width there is
    // no menu button.
    EXPECT_EQ(region(shot->drawn, target::jump_to_latest), nullptr);
    EXPECT_EQ(region(shot->drawn, target::toggle_navigation), nullptr);
    // The newest message is at the bottom and the list follows it.
    EXPECT_TRUE(shot->app.state().scroll.follow_latest);
    EXPECT_NE(region(shot->drawn, "chat.control:message:m_me2"), nullptr);
}

TEST(Scenarios, NarrowHidesTheSidebarBehindTheMenuButton) {
    // At 700 wide the narrow layout takes over: the sidebar's inbox and channel rows are not
    // drawn, so their regions are absent.
    auto shot = shoot("narrow", kivo_ui::ShotSize{700, 800});
    EXPECT_TRUE(shot->app.state().narrow);
    EXPECT_EQ(region(shot->drawn, target::inbox), nullptr);
    EXPECT_EQ(region(shot->drawn, "chat.channel:c_crit"), nullptr);
    const HitRegion* menu = region(shot->drawn, target::toggle_navigation);
    ASSERT_NE(menu, nullptr);
    // The menu button is a 32-pixel square with its corner at x 12, y 14.
    EXPECT_EQ(menu->rect, (kivo_ui::Rect{12, 14, 32, 32}));
}

TEST(Scenarios, HistoryShowsTheJumpPill) {
    auto shot = shoot("history");
    EXPECT_FALSE(shot->app.state().scroll.follow_latest);
    const HitRegion* pill = region(shot->drawn, target::jump_to_latest);
    ASSERT_NE(pill, nullptr);
    // Main column 316..1280 (no right panel); the list ends 6 above the
    // 76-tall composer that ends 12 above the bottom.
    double list_bottom = 800 - 12 - 76 - 6;
    // With the numbers above, the list ends at 800 − 12 − 76 − 6 = 706. The pill's centre sits 32
    // above that, at 674, and its right edge is 16 in from the window, at 1264.
    EXPECT_DOUBLE_EQ(pill->rect.right(), 1280 - 16);
    EXPECT_DOUBLE_EQ(pill->rect.height, 44);
    EXPECT_DOUBLE_EQ(pill->rect.center().y, list_bottom - 14 - 18);
    EXPECT_GE(pill->rect.width, 152);

    // Pressing it returns to the newest message.
    shot->frame.send(shot->app, kivo_ui::Event::pointer(kivo_ui::EventKind::PointerDown, pill->rect.center()),
                     shot->drawn);
    // A press on the pill's centre alone, with no release, sets follow_latest and resets the
    // offset to 0.
    EXPECT_TRUE(shot->app.state().scroll.follow_latest);
    EXPECT_EQ(shot->app.state().scroll.scroll_offset, 0);
}

TEST(Scenarios, ShareScenariosShowThePopupInItsThreeStates) {
    for (std::string scenario : {"attach", "attach-loading", "attach-error"}) {
        SCOPED_TRACE(scenario);
        auto shot = shoot(scenario);
        const auto& listing = shot->app.state().sharing.listing;
        bool loading = scenario == "attach-loading";
        // The loading state has an empty listing; the other two states each show the scenario's
        // two files.
        ASSERT_EQ(listing.size(), loading ? 0u : 2u);
        for (const auto& entry : listing) {
            const HitRegion* row = region(shot->drawn, "chat.attach-pick:" + entry.path);
            ASSERT_NE(row, nullptr);
            EXPECT_LT(row->rect.bottom(), 800 - 12 - 76);  // above the composer
            // Thumbnails were decoded before the frame was drawn.
            EXPECT_EQ(shot->app.images().get(entry.path).status, kivo_ui::ImageStatus::Ready);
        }
        // The popup's dismiss target lies over the whole window.
        const HitRegion* top = kivo_ui::hit_test(shot->drawn.regions, {1200, 60});
        // The topmost region at 1200, 60 must be the dismiss target, not a control of the screen
        // behind the popup.
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(top->target, target::dismiss);
    }
}

TEST(Scenarios, CompactClosesTheRightPanelAndKeepsTheSidebar) {
    // At 900 × 700 the layout is compact but not narrow, so the sidebar stays while the right
    // panel closes.
    auto shot = shoot("compact", kivo_ui::ShotSize{900, 700});
    EXPECT_TRUE(shot->app.state().compact);
    EXPECT_FALSE(shot->app.state().narrow);
    EXPECT_NE(region(shot->drawn, target::inbox), nullptr);
    EXPECT_EQ(shot->drawn.canvas.height(), 700);
}

TEST(Scenarios, EveryCallScenarioIsInACall) {
    for (std::string_view name : scenario_names) {
        // The expected call state is derived from the name. Only call, share, collaboration and
        // the floating-call variants are in a call, and every other scenario must not be.
        bool call =
            name == "call" || name == "share" || name == "collaboration" || name.starts_with("floating-call");
        SCOPED_TRACE(name);
        auto shot = shoot(std::string(name));
        EXPECT_EQ(shot->app.state().call.in_call, call);
        if (call) {
            EXPECT_EQ(shot->app.state().call.call_channel, "c_huddle");
        }
        if (name.starts_with("floating-call")) {
            // Every floating-call variant has call_expanded false.
            EXPECT_FALSE(shot->app.state().call.call_expanded);
        }
    }
}

TEST(Scenarios, CallScenariosShowTheStageOrTheCard) {
    struct Case {
        const char* name;
        bool stage;
        bool detached;
    };
    // stage tells whether the call stage control is drawn; detached tells whether the call
    // window's placement is detached.
    const Case cases[] = {
        {"call", true, false},
        {"share", true, false},
        {"collaboration", false, false},
        {"floating-call-attached", false, false},
        {"floating-call", false, true},
        {"floating-call-hover", false, true},
        {"floating-call-returning", false, true},
        {"floating-call-returned", false, false},
    };
    // Every case is checked in both themes, because the colour check compares against the current
    // theme's own danger colour.
    for (kivo_ui::ThemeChoice theme : {kivo_ui::ThemeChoice::Dark, kivo_ui::ThemeChoice::Light}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            auto shot = shoot(std::string(c.name), std::nullopt, 1.0f, theme);
            const HitRegion* leave = region(shot->drawn, target::call_leave);
            ASSERT_NE(leave, nullptr);
            // The leave control is painted in the destructive colour, which
            // no part of the window behind it uses. A returning card is in
            // flight and drawn away from where its controls answer.
            if (std::string_view(c.name) != "floating-call-returned") {
                kivo_ui::Color danger = shot->frame.theme().colors.danger;
                // Samples the pixel 4 inside the leave control's left edge, at its vertical
                // centre.
                std::uint32_t px =
                    shot->drawn.canvas.pixel(int(leave->rect.left() + 4), int(leave->rect.center().y));
                // Pulls one 8-bit channel out of the packed pixel. Shifts 16 and 8 are compared
                // with danger's r and g, each within 40 of the component times 255; blue is not
                // checked.
                auto channel = [](std::uint32_t v, int shift) { return int((v >> shift) & 0xff); };
                EXPECT_NEAR(channel(px, 16), int(danger.r * 255), 40);
                EXPECT_NEAR(channel(px, 8), int(danger.g * 255), 40);
            }
            EXPECT_EQ(region(shot->drawn, "chat.control:call-stage") != nullptr, c.stage);
            EXPECT_EQ(shot->app.state().call.window.placement.is_detached(), c.detached);
            // The card stays out of the accessibility tree; the stage does not.
            bool in_tree = false;
            // Only the tree's top-level children are searched for the leave control's id.
            for (const kivo_ui::AccessNode& node : shot->app.accessibility_tree().children)
                in_tree = in_tree || node.id == target::call_leave;
            EXPECT_EQ(in_tree, c.stage);
        }
    }
    // Hovering shows the leave control hovered; the surface is listed while
    // the card is on the desktop.
    auto hover = shoot(std::string("floating-call-hover"));
    // The hover scenario leaves the leave control as the hovered target in state.
    EXPECT_EQ(hover->app.state().hovered, std::string(target::call_leave));
    ASSERT_EQ(hover->app.floating_surfaces().size(), 1u);
    EXPECT_EQ(hover->app.floating_surfaces()[0].id, "chat-call:c_huddle");
    // While the card is attached to the window, no floating surface is listed.
    EXPECT_TRUE(shoot(std::string("floating-call-attached"))->app.floating_surfaces().empty());
}

TEST(Scenarios, StarterShowsTheHomeWorkspaceEmpty) {
    auto shot = shoot("starter");
    EXPECT_EQ(shot->app.state().current_workspace, "ws_home");
    EXPECT_EQ(shot->app.state().current_channel, "c_general");
    EXPECT_TRUE(shot->app.state().shown_messages().empty());
    EXPECT_NE(region(shot->drawn, "chat.voice-channel:c_lounge"), nullptr);
}

TEST(Scenarios, ScaleTwoDoublesThePixels) {
    auto shot = shoot("history", std::nullopt, 2.0f, kivo_ui::ThemeChoice::Light);
    // The default 1280 × 800 at scale 2 gives a 2560 × 1600 canvas.
    EXPECT_EQ(shot->drawn.canvas.width(), 2560);
    EXPECT_EQ(shot->drawn.canvas.height(), 1600);
    EXPECT_FALSE(shot->app.state().narrow);
    const HitRegion* pill = region(shot->drawn, target::jump_to_latest);
    ASSERT_NE(pill, nullptr);
    // The pill's 16-pixel right margin doubles to 32 along with everything else.
    EXPECT_DOUBLE_EQ(pill->rect.right(), 2560 - 32);
}

TEST(Events, ClickingAChannelRowOpensItAndSwipingFarDeletesIt) {
    auto shot = shoot(std::nullopt);
    ChatApp& app = shot->app;
    const HitRegion* row = region(shot->drawn, "chat.channel:c_random");
    ASSERT_NE(row, nullptr);
    kivo_ui::Point p = row->rect.center();
    using kivo_ui::Event;
    using kivo_ui::EventKind;
    // A 5-pixel drag still opens the channel.
    shot->frame.send(app, Event::pointer(EventKind::PointerDown, p), shot->drawn);
    // Released 5 pixels left of the press, which still counts as a click on the row.
    shot->frame.send(app, Event::pointer(EventKind::PointerUp, {p.x - 5, p.y}), shot->drawn);
    EXPECT_EQ(app.state().current_channel, "c_random");

    // 87 snaps back, 88 deletes.
    const HitRegion* other = region(shot->drawn, "chat.channel:c_frontend");
    ASSERT_NE(other, nullptr);
    p = other->rect.center();
    shot->frame.send(app, Event::pointer(EventKind::PointerDown, p), shot->drawn);
    // The 87-pixel case moves before it releases; afterwards the row must still exist and the open
    // channel must not have changed to c_frontend.
    shot->frame.send(app, Event::pointer(EventKind::PointerMove, {p.x - 87, p.y}), shot->drawn);
    shot->frame.send(app, Event::pointer(EventKind::PointerUp, {p.x - 87, p.y}), shot->drawn);
    EXPECT_NE(app.state().find_channel("c_frontend"), nullptr);
    EXPECT_EQ(app.state().current_channel, "c_random");
    shot->frame.send(app, Event::pointer(EventKind::PointerDown, p), shot->drawn);
    // Here the release alone, 88 pixels to the left with no move event, is enough to delete the
    // row.
    shot->frame.send(app, Event::pointer(EventKind::PointerUp, {p.x - 88, p.y}), shot->drawn);
    EXPECT_EQ(app.state().find_channel("c_frontend"), nullptr);
}

TEST(Events, WheelScrollsAwayFromTheNewestMessage) {
    auto shot = shoot(std::nullopt);
    // A bare wheel event with no position and a wheel_y of 2.
    kivo_ui::Event wheel;
    wheel.kind = kivo_ui::EventKind::Wheel;
    wheel.wheel_y = 2;
    shot->frame.send(shot->app, wheel, shot->drawn);
    // This wheel_y gives an offset of 88 and stops the list from following the newest message.
    EXPECT_EQ(shot->app.state().scroll.scroll_offset, 88);
    EXPECT_FALSE(shot->app.state().scroll.follow_latest);
    // End with the modifier pair {false, true} makes the list follow the newest message again.
    shot->frame.send(shot->app, kivo_ui::Event::key_down(kivo_ui::Key::End, {false, true}), shot->drawn);
    EXPECT_TRUE(shot->app.state().scroll.follow_latest);
}

}  // namespace
}  // namespace chat::app
