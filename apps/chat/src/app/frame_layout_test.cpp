/*
 * Tests of the layout pass, run through a test Window that builds the app and lays out and draws
 * its frames. Each test reads the resulting FrameLayout and the hit regions registered for named
 * targets. Together they check three things: the composer controls take the theme's metrics
 * unchanged at every scale, the inline editor's row grows with the edit and keeps its buttons
 * inside, and a compact window gives an open thread the whole window.
 */
#include "apps/chat/src/app/frame_layout.h"

#include <gtest/gtest.h>

#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/app/targets.h"
#include "apps/chat/src/app/test_window.h"
#include "platform/ui/theme.h"

namespace chat::app {
namespace {

using testing::Window;

// Edges are compared with a 1e-9 tolerance, so sums of scaled values that differ only by rounding
// still count as inside.
bool inside(const kivo_ui::Rect& outer, const kivo_ui::Rect& inner) {
    return inner.left() >= outer.left() - 1e-9 && inner.right() <= outer.right() + 1e-9 &&
           inner.top() >= outer.top() - 1e-9 && inner.bottom() <= outer.bottom() + 1e-9;
}

// The theme's metrics are pixels already: the composer's controls take them
// as they are at every scale.
TEST(FrameLayout, ComposerControlsFollowTheThemeMetricsAtEveryScale) {
    // 1.25 adds a fractional scale, where metrics that were scaled a second time would show up as
    // unequal widths.
    for (float scale : {1.0f, 1.25f, 2.0f}) {
        SCOPED_TRACE(scale);
        Window w("", {1280, 800}, scale);
        const kivo_ui::Metrics& m = kivo_ui::Theme::dark(scale).metrics;
        const ComposerGeometry& g = w.app.frame_layout().composer;
        EXPECT_DOUBLE_EQ(g.plus.width, m.control_size);
        EXPECT_DOUBLE_EQ(g.plus.height, m.control_size);
        EXPECT_DOUBLE_EQ(g.plus.left(), g.box.left() + m.gap);
        EXPECT_DOUBLE_EQ(g.send.right(), g.box.right() - m.gap);
        EXPECT_DOUBLE_EQ(g.field_region.left(), g.plus.right() + m.pad_h);
        // The hit region for the attach target must be exactly control_size wide, which ties the
        // registered click area to the laid-out "+".
        const kivo_ui::HitRegion* plus = w.region(target::attach);
        ASSERT_NE(plus, nullptr);
        EXPECT_DOUBLE_EQ(plus->rect.width, m.control_size);
    }
}

// Returns the first row marked editing, or null when none is, the same row that editor_place puts
// the editor on.
const RowLayout* editing_row(const FrameLayout& layout) {
    for (const RowLayout& row : layout.rows)
        if (row.editing) return &row;
    return nullptr;
}

// The editing row is as tall as the text being typed, and its Save and
// Cancel stay inside the row and the list at every scale.
TEST(FrameLayout, TheEditingRowGrowsWithTheEditAndHoldsItsButtons) {
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        Window w("", {1280, 800}, scale);
        w.app.state().scroll.follow_latest = true;
        w.app.activate(target::with(target::message, "m_me2"));
        ASSERT_TRUE(w.app.state().is_shown("m_me2"));
        w.key(kivo_ui::Key::Up);  // the newest own message goes into the editor
        ASSERT_EQ(w.app.state().editing_message, std::optional<std::string>("m_me2"));
        const RowLayout* row = editing_row(w.app.frame_layout());
        ASSERT_NE(row, nullptr);
        double before = row->height();

        // End moves the caret past the stored text, so the typed words are appended rather than
        // inserted.
        w.key(kivo_ui::Key::End);
        w.type(
            " and a good deal more text, so that the edit wraps onto further lines of the editor "
            "where the stored message took fewer of them, which the row must make room for");
        row = editing_row(w.app.frame_layout());
        ASSERT_NE(row, nullptr);
        EXPECT_GT(row->height(), before) << "a wrapping edit grows the row";

        const FrameLayout& layout = w.app.frame_layout();
        ASSERT_TRUE(layout.editor);
        // The row's top is worked out as editor_place does it: list_origin plus the scaled top
        // padding plus the heights of every row above.
        double top = layout.list_origin + list_top_padding * scale;
        for (const RowLayout& r : layout.rows) {
            if (&r == row) break;
            top += r.height();
        }
        kivo_ui::Rect row_rect{layout.list.left(), top, layout.list.width, row->height()};
        EXPECT_TRUE(inside(row_rect, layout.editor->save)) << "Save lies inside its row";
        EXPECT_TRUE(inside(row_rect, layout.editor->cancel));
        const kivo_ui::HitRegion* save = w.region(target::edit_save);
        ASSERT_NE(save, nullptr);
        EXPECT_TRUE(inside(layout.list, save->rect)) << "Save lies inside the list";
        // Equality shows the hit region was not clipped against the list's bounds.
        EXPECT_EQ(save->rect, layout.editor->save) << "and is not clipped";
    }
}

// In the compact layout an open thread takes the whole window.
TEST(FrameLayout, ACompactWindowGivesAnOpenThreadTheWholeWindow) {
    Window w("thread-narrow", {900, 700});
    ASSERT_TRUE(w.app.state().compact);
    ASSERT_TRUE(w.app.state().open_thread);
    const ColumnLayout& cols = w.app.frame_layout().cols;
    EXPECT_TRUE(cols.right_panel_shown);
    EXPECT_EQ(cols.right_panel, w.app.frame_layout().window);
    EXPECT_EQ(w.region(target::toggle_navigation), nullptr) << "the panel covers the header";
    ASSERT_NE(w.region(target::close_thread), nullptr);

    // The people panel still slides in 360 wide.
    w.click(target::close_thread);
    // Snapping the slide open ends its animation, so the next frame lays the panel out at its full
    // width.
    w.app.state().right_slide.snap(true);
    w.redraw();
    EXPECT_DOUBLE_EQ(w.app.frame_layout().cols.right_panel.width, right_panel_width);
}

}  // namespace
}  // namespace chat::app
