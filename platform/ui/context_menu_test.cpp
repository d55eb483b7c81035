/*
 * Checks ContextMenu with a fixture of four items, the last destructive, opened through a helper
 * that clamps to given bounds and then runs layout, because rectangle checks and pointer hits read
 * what layout stored. Cases cover placement and clamping, keyboard navigation with wrapping,
 * pointer hover, release and outside presses, and the accessibility ids together with the semantic
 * actions that parse them.
 */
#include "platform/ui/context_menu.h"

#include <gtest/gtest.h>

namespace kivo_ui {
namespace {

struct MenuFixture : testing::Test {
    MenuFixture() {
        menu.push("Rename", "rename");
        menu.push("Move up", "up");
        menu.push("Move down", "down");
        menu.push_destructive("Delete", "delete");
    }
    // Layout right after opening, as the menu needs before its rectangle or pointer events are
    // used.
    void open(Point at, Rect bounds) {
        menu.open_at_clamped(at, bounds);
        menu.layout(text, theme);
    }
    Theme theme = Theme::dark();
    TextRenderer text;
    ContextMenu menu;
};

TEST_F(MenuFixture, ClampsInsideTheWindow) {
    const Rect window{0, 0, 800, 600};
    open({10, 10}, window);
    Rect r = menu.rect();
    // At (10, 10) in 800 by 600 no edge is crossed, so nothing flips.
    EXPECT_EQ(r.origin(), (Point{10, 10}));  // room: top-left at the pointer

    struct Case {
        const char* name;
        Point at;
    };
    // Every placement, including an anchor far outside and one above and left of the window, must
    // end fully inside.
    for (Case c :
         {Case{"bottom-right corner", {795, 595}}, Case{"right edge", {790, 100}},
          Case{"bottom edge", {100, 598}}, Case{"outside", {5000, -40}}, Case{"left-top", {-50, -50}}}) {
        SCOPED_TRACE(c.name);
        open(c.at, window);
        Rect m = menu.rect();
        EXPECT_GE(m.left(), window.left());
        EXPECT_GE(m.top(), window.top());
        EXPECT_LE(m.right(), window.right());
        EXPECT_LE(m.bottom(), window.bottom());
    }
    // Near the right edge it flips to the left of the pointer.
    open({790, 100}, window);
    // Flipped left with its right edge at the pointer; the top stays because 100 plus the height
    // fits in 600.
    EXPECT_DOUBLE_EQ(menu.rect().right(), 790);
    EXPECT_DOUBLE_EQ(menu.rect().top(), 100);

    // A window smaller than the menu keeps its top-left corner visible.
    open({50, 50}, Rect{0, 0, 60, 40});
    // The window is smaller than the menu both ways, so the top-left is pinned at the window's
    // corner.
    EXPECT_EQ(menu.rect().origin(), (Point{0, 0}));

    // Unclamped, it stays where it was asked to open.
    menu.open_at({790, 590});
    menu.layout(text, theme);
    EXPECT_EQ(menu.rect().origin(), (Point{790, 590}));
}

TEST_F(MenuFixture, KeyboardChoosesAndEscapeCloses) {
    using Kind = MenuResponse::Kind;
    struct Case {
        const char* name;
        std::vector<Key> keys;
        MenuResponse last;
    };
    // Five Downs from no highlight go 0, 1, 2, 3, 0, choosing "rename"; End then Up goes 3 then 2,
    // choosing "down".
    const Case cases[] = {
        {"down then enter takes the first", {Key::Down, Key::Enter}, {Kind::Chosen, "rename"}},
        {"up wraps to the last", {Key::Up, Key::Space}, {Kind::Chosen, "delete"}},
        {"down wraps around",
         {Key::Down, Key::Down, Key::Down, Key::Down, Key::Down, Key::Enter},
         {Kind::Chosen, "rename"}},
        {"end then up", {Key::End, Key::Up, Key::Enter}, {Kind::Chosen, "down"}},
        {"enter without a highlight does nothing", {Key::Enter}, {Kind::Handled, ""}},
        {"escape closes", {Key::Down, Key::Escape}, {Kind::Closed, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reopening resets the highlight, so no case inherits the previous one's.
        open({100, 100}, {0, 0, 800, 600});
        MenuResponse last;
        for (Key k : c.keys) last = menu.handle_event(Event::key_down(k));
        EXPECT_EQ(last, c.last);
        // Chosen and Closed both close the menu; only a final Handled leaves it open.
        EXPECT_EQ(menu.is_open(), c.last.kind == Kind::Handled);
    }
}

TEST_F(MenuFixture, PointerHoverChooseAndOutsideClick) {
    open({100, 100}, {0, 0, 800, 600});
    Rect r = menu.rect();
    // With items 30 tall and padding 6 the menu is 132 tall, the point is 49.5 down, and item 1
    // spans 36 to 66.
    Point second{r.center().x, r.y + r.height * 0.375};  // inside "Move up"
    menu.handle_event(Event::pointer(EventKind::PointerMove, second, MouseButton::None));
    EXPECT_EQ(menu.highlighted(), std::optional<size_t>(1));
    // The press inside sets the press state, so the following release chooses.
    menu.handle_event(Event::pointer(EventKind::PointerDown, second));
    EXPECT_EQ(menu.handle_event(Event::pointer(EventKind::PointerUp, second)),
              (MenuResponse{MenuResponse::Kind::Chosen, "up"}));
    EXPECT_FALSE(menu.is_open());

    open({100, 100}, {0, 0, 800, 600});
    // (5, 5) lies outside a menu opened at (100, 100).
    EXPECT_EQ(menu.handle_event(Event::pointer(EventKind::PointerDown, {5, 5})).kind,
              MenuResponse::Kind::Closed);
    EXPECT_FALSE(menu.is_open());
    // A closed menu takes nothing.
    EXPECT_EQ(menu.handle_event(Event::key_down(Key::Enter)).kind, MenuResponse::Kind::Ignored);
}

TEST_F(MenuFixture, AccessibilityNodesAndSemanticActions) {
    open({100, 100}, {0, 0, 800, 600});
    std::vector<AccessNode> nodes = menu.access_nodes();
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[3].id, "context-menu:item:3");
    EXPECT_EQ(nodes[3].label, "Delete");
    EXPECT_EQ(nodes[3].role, AccessRole::MenuItem);
    EXPECT_TRUE(menu.rect().contains(nodes[0].bounds.center()));

    // Past the last index, no digits, a trailing letter, another prefix and a sign: each is
    // refused and none closes the menu.
    for (const char* bad : {"context-menu:item:4", "context-menu:item:", "context-menu:item:1x", "chat.send",
                            "context-menu:item:-1"}) {
        EXPECT_FALSE(menu.perform_semantic_action(bad)) << bad;
        EXPECT_TRUE(menu.is_open());
    }
    EXPECT_EQ(menu.perform_semantic_action("context-menu:item:2"), std::optional<std::string>("down"));
    EXPECT_FALSE(menu.is_open());
    // After a choice the closed menu has no nodes and refuses further actions.
    EXPECT_TRUE(menu.access_nodes().empty());
    EXPECT_FALSE(menu.perform_semantic_action("context-menu:item:0"));  // closed
}

}  // namespace
}  // namespace kivo_ui
