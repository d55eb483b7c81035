/*
 * Drives a full app through the test Window and checks that the sidebar's layout and its drawing
 * agree. The rename test runs at scales 1 and 2. It compares the rename field's bounds with the
 * layout's field rect, then uses pixel snapshots of that rect to show that the selection and the
 * caret are painted. It then clicks to place the caret, types and commits a name. The layout test
 * checks that each channel row's rect equals the hit region registered for it, and that the clip
 * limit is the identity bar's top.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/app/sidebar_layout.h"
#include "apps/chat/src/app/test_window.h"

namespace chat::app {
namespace {

using kivo_ui::Event;
using kivo_ui::EventKind;
using kivo_ui::TextSelection;
using testing::Window;

// The inline rename field is a real text field: laid out where it is drawn,
// its selection painted, and a click in it places the caret.
TEST(RenameField, ShowsItsSelectionAndTakesTheCaretFromAClick) {
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        // An empty first argument and a 1280×800 window at the looped scale, so rounding
        // differences at scale 2 are covered too.
        Window w("", {1280, 800}, scale);
        // The same target string draw_category registers on a category's "+" square: the workspace
        // id and category id joined by ':'.
        w.app.activate("chat.add-channel:ws_acme:cat_acme_main");
        w.redraw();
        const kivo_ui::TextInput& field = w.app.fields().rename;
        const std::optional<RenameFieldLayout>& place = w.app.frame_layout().sidebar.rename;
        ASSERT_TRUE(place);
        EXPECT_EQ(field.bounds(), place->field) << "laid out where it is drawn";
        EXPECT_TRUE(field.focused());
        // The 11 characters of the default name "new-channel", which the last check extends.
        EXPECT_EQ(field.selection(), (TextSelection{0, 11})) << "the new name starts selected";

        // Reads only the field's pixel rect from the last drawn canvas. The comparisons below rely
        // on each sent event leaving a redrawn canvas.
        auto pixels = [&] {
            std::vector<std::uint32_t> out;
            const kivo_ui::Rect& f = place->field;
            for (int y = int(f.top()); y < int(f.bottom()); ++y)
                for (int x = int(f.left()); x < int(f.right()); ++x)
                    out.push_back(w.drawn->canvas.pixel(x, y));
            return out;
        };
        std::vector<std::uint32_t> selected = pixels();

        auto click = [&](kivo_ui::Point at) {
            w.send(Event::pointer(EventKind::PointerDown, at, kivo_ui::MouseButton::Primary));
            w.send(Event::pointer(EventKind::PointerUp, at, kivo_ui::MouseButton::Primary));
        };
        // One pixel inside the left edge, at the vertical centre.
        click({place->field.left() + 1, place->field.center().y});
        EXPECT_EQ(field.selection(), (TextSelection{0, 0}))
            << "a click at the left edge puts the caret first";
        std::vector<std::uint32_t> caret_first = pixels();
        EXPECT_NE(caret_first, selected) << "the selection was visible";

        // Clicks one pixel inside the right edge, beyond the end of the text.
        click({place->field.right() - 1, place->field.center().y});
        EXPECT_EQ(field.selection(), (TextSelection{11, 11})) << "past the text the caret goes last";
        EXPECT_NE(pixels(), caret_first) << "the caret is visible where it was placed";

        // The text goes in at the caret after the last click, so Enter should commit
        // "new-channel-x".
        w.type("-x");
        w.key(kivo_ui::Key::Enter);
        w.redraw();
        const ChannelRow* row = nullptr;
        for (const ChannelRow& r : w.app.state().channels)
            if (r.info.name == "new-channel-x") row = &r;
        EXPECT_NE(row, nullptr) << "typing went in at the caret";
    }
}

// The sidebar's lines are where its targets are drawn, so drawing places
// nothing of its own.
TEST(SidebarLayout, PlacesEveryRowTheSidebarRegisters) {
    // Default state and scale. The layout is read from the first frame.
    Window w("", {1280, 800});
    const SidebarLayout& sidebar = w.app.frame_layout().sidebar;
    size_t channels = 0;
    for (const SidebarLine& line : sidebar.lines) {
        const auto* row = std::get_if<SidebarChannel>(&line);
        if (!row) continue;
        const ChannelRow& channel = w.app.state().channels[row->channel];
        bool voice = channel.info.kind == ChannelKind::Voice;
        const kivo_ui::HitRegion* region =
            w.region((voice ? "chat.voice-channel:" : "chat.channel:") + channel.info.id);
        ASSERT_NE(region, nullptr) << channel.info.id;
        // Exact equality: the region uses the row's resting rect, not its swiped position.
        EXPECT_EQ(region->rect, row->rect) << channel.info.id;
        ++channels;
    }
    // The default state must show more than three channel rows for the check to mean anything.
    EXPECT_GT(channels, 3u);
    ASSERT_TRUE(sidebar.identity);
    EXPECT_EQ(sidebar.limit, sidebar.identity->bar.top());
}

}  // namespace
}  // namespace chat::app
