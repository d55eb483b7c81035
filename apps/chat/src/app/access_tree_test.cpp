// The accessibility tree's size and states: the messages in view only, and
// selected, checked and expanded where a target has them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "apps/chat/src/app/accessibility.h"
#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/app/test_window.h"
#include "apps/chat/src/doc/writers.h"

namespace chat::app {
namespace {

using kivo_ui::AccessNode;
using testing::Window;

// A long channel gives the tree only the rows the list shows, each bounded
// by its row inside the list, and the list says where the view stands.
TEST(AccessTree, HoldsOnlyTheMessagesInView) {
    // The fixture's channel c_crit gets 300 more messages with rising times, and the zero-padded
    // ids make m_long299 the newest.
    Window w;
    for (int i = 0; i < 300; ++i) {
        MessageRecord m;
        m.author = "u_lena";
        m.text = fmt::format("Line {}", i);
        m.time = 1782400000 + i;
        append_message(w.app.document(), "c_crit", fmt::format("m_long{:03}", i), m);
    }
    // Commit and redraw come first, so the layout and hit regions that the tree reads include the
    // new messages.
    w.app.document().commit();
    w.redraw();
    size_t shown = w.app.state().shown.size();
    // The shown rows also include the channel's existing messages, hence more than 300.
    ASSERT_GT(shown, 300u);

    // The tree is rebuilt from the last frame on every call; a missing list yields an empty node,
    // so the checks after it fail instead of crashing.
    auto list_of = [&] {
        AccessNode tree = w.app.accessibility_tree();
        const AccessNode* list = tree.find("message-list");
        EXPECT_NE(list, nullptr);
        return list ? *list : AccessNode{};
    };
    AccessNode list = list_of();
    const kivo_ui::Rect& area = w.app.frame_layout().list;
    EXPECT_EQ(list.bounds, area);
    ASSERT_FALSE(list.children.empty());
    // Fewer than 40 children shows that only rows in view become nodes, not all the shown ones.
    EXPECT_LT(list.children.size(), 40u);
    // While the list follows the latest message, the last node is the newest one.
    EXPECT_EQ(list.children.back().id, "m_long299");
    // The label pairs the author's display name with the text.
    EXPECT_EQ(list.children.back().label, "Lena Hart: Line 299");
    for (const AccessNode& item : list.children) {
        EXPECT_GE(item.bounds.top(), area.top()) << item.id;
        EXPECT_LE(item.bounds.bottom(), area.bottom()) << item.id;
        EXPECT_GT(item.bounds.height, 0) << item.id;
    }
    // With 20 rows in view and 320 shown, this expects "Messages 301 to 320 of 320".
    EXPECT_EQ(list.description,
              fmt::format("Messages {} to {} of {}", shown - list.children.size() + 1, shown, shown));

    // Scrolled to the top, the oldest messages take their place.
    w.app.state().scroll.scroll_offset = 1e9;
    // Following the latest is turned off so that the very large offset holds and the oldest rows
    // come into view.
    w.app.state().scroll.follow_latest = false;
    w.redraw();
    list = list_of();
    ASSERT_FALSE(list.children.empty());
    // The first node is then the first shown message.
    EXPECT_EQ(list.children.front().id, w.app.state().messages[w.app.state().shown.front()].id);
    EXPECT_EQ(list.description, fmt::format("Messages 1 to {} of {}", list.children.size(), shown));
}

// Selected, checked and expanded follow the window as the user changes it.
TEST(AccessTree, StatesFollowTheWindow) {
    Window w("", {1280, 1400});
    auto node = [&](std::string_view id) {
        AccessNode tree = w.app.accessibility_tree();
        const AccessNode* found = tree.find(id);
        EXPECT_NE(found, nullptr) << id;
        return found ? *found : AccessNode{};
    };
    // An empty checked or expanded means the node carries no such state at all.
    struct Case {
        std::string id;
        bool selected;
        std::optional<bool> checked;
        std::optional<bool> expanded;
    };
    auto check = [&](const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            AccessNode n = node(c.id);
            EXPECT_EQ(n.selected, c.selected) << c.id;
            EXPECT_EQ(n.checked, c.checked) << c.id;
            EXPECT_EQ(n.expanded, c.expanded) << c.id;
        }
    };
    // At start c_crit is the current channel, the workspace tile is selected, the category is
    // open, one reaction is the local user's and the other is not.
    check({
        {"chat.channel:c_crit", true, std::nullopt, std::nullopt},
        {"chat.channel:c_general", false, std::nullopt, std::nullopt},
        {"chat.current-context", true, std::nullopt, std::nullopt},
        {"chat.inbox", false, std::nullopt, std::nullopt},
        {"chat.category-toggle:cat_acme_main", false, std::nullopt, true},
        {"chat.reaction:m_nadia:🚀", false, true, std::nullopt},
        {"chat.reaction:m_nadia:👀", false, false, std::nullopt},
        {"chat.open-thread:m_concept", false, std::nullopt, false},
        {"chat.toggle-details", false, std::nullopt, false},
        {"chat.send", false, std::nullopt, std::nullopt},
    });

    // Collapsing a category and opening a thread flip their expanded states, and the details
    // toggle follows the open thread.
    w.click("chat.category-toggle:cat_acme_voice");
    w.click("chat.open-thread:m_concept");
    check({
        {"chat.category-toggle:cat_acme_voice", false, std::nullopt, false},
        {"chat.open-thread:m_concept", false, std::nullopt, true},
        {"chat.toggle-details", false, std::nullopt, true},
    });

    // Switching to the inbox moves the selection from the workspace tile to the inbox tile.
    w.click("chat.inbox");
    check({
        {"chat.inbox", true, std::nullopt, std::nullopt},
        {"chat.current-context", false, std::nullopt, std::nullopt},
    });

    // In a call the identity bar's toggles are checked while on.
    Window call("call");
    // Mute is set directly and the window redrawn, so the call controls appear in the last frame's
    // regions.
    call.app.state().call.muted = true;
    call.redraw();
    AccessNode tree = call.app.accessibility_tree();
    const AccessNode* mute = tree.find("chat.call-mute");
    const AccessNode* deafen = tree.find("chat.call-deafen");
    ASSERT_TRUE(mute && deafen);
    EXPECT_EQ(mute->checked, true);
    // Deafen reads false rather than empty: the call toggles always carry a checked state.
    EXPECT_EQ(deafen->checked, false);
}

}  // namespace
}  // namespace chat::app
