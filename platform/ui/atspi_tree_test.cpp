/*
 * Tests for flatten and diff_trees. Small AccessNode trees are built under a fixed "chat" root.
 * The first test checks how flatten keys nodes by id, including duplicate ids, and records each
 * node's parent and its position among its siblings. The second test runs a table of single edits
 * against one base tree. Each edit is compared with the exact ordered list of TreeChange values
 * that diff_trees reports between the flattened trees.
 */
#include "platform/ui/atspi_tree.h"

#include <gtest/gtest.h>

#include <functional>

namespace kivo_ui {
namespace {

// Only id and label are set; every other field keeps its default, so each case changes just the
// field it names.
AccessNode node(std::string id, std::string label = {}) {
    AccessNode n;
    n.id = std::move(id);
    n.label = std::move(label);
    return n;
}

// The root's id "chat" is the key the diffs report for changes to the window itself or to its
// child list.
AccessNode window(std::vector<AccessNode> children) {
    AccessNode root = node("chat", "Chat");
    root.children = std::move(children);
    return root;
}

TEST(AtspiTree, FlattenKeysDuplicateIdsApartAndKeepsOrder) {
    AccessNode list = node("message-list");
    list.children = {node("m_1"), node("m_2")};
    // Both buttons share the id "chat.send"; the second is keyed "chat.send#2" in the flat map,
    // while its data still carries the plain id.
    FlatTree tree = flatten(window({node("chat.send"), node("chat.send"), list}));
    EXPECT_EQ(tree.root, "chat");
    EXPECT_EQ(tree.nodes.at("chat").children,
              (std::vector<std::string>{"chat.send", "chat.send#2", "message-list"}));
    EXPECT_EQ(tree.nodes.at("chat.send#2").data.id, "chat.send");
    EXPECT_EQ(tree.nodes.at("chat.send#2").index_in_parent, 1u);
    // The nested node's parent and index count within "message-list", not within the root.
    EXPECT_EQ(tree.nodes.at("m_2").parent, "message-list");
    EXPECT_EQ(tree.nodes.at("m_2").index_in_parent, 1u);
}

TEST(AtspiTree, DiffNamesWhatChangedByNodeId) {
    AccessNode composer = node("chat.composer", "Message composer");
    composer.text = "hi";
    // The caret sits at offset 2, the end of "hi", so a later move to 0 changes only the
    // selection.
    composer.selection = TextSelection{2, 2};
    const AccessNode base = window({node("chat.send", "Send message"), composer});

    struct Case {
        const char* name;
        std::function<void(AccessNode&)> change;
        std::vector<TreeChange> expected;
    };
    // Each expected list is the complete, ordered output; an extra or reordered change fails the
    // case.
    const std::vector<Case> cases = {
        {"nothing", [](AccessNode&) {}, {}},
        {"label",
         [](AccessNode& t) { t.children[0].label = "Send"; },
         {{TreeChangeKind::NameChanged, "chat.send"}}},
        {"description",
         [](AccessNode& t) { t.description = "Inbox"; },
         {{TreeChangeKind::DescriptionChanged, "chat"}}},
        {"typed",
         [](AccessNode& t) { t.children[1].text = "hi!"; },
         {{TreeChangeKind::TextChanged, "chat.composer"}}},
        {"caret",
         [](AccessNode& t) {
             t.children[1].selection = TextSelection{0, 0};
         },
         {{TreeChangeKind::SelectionChanged, "chat.composer"}}},
        {"focus",
         [](AccessNode& t) { t.children[0].focused = true; },
         {{TreeChangeKind::StateChanged, "chat.send"}, {TreeChangeKind::FocusMoved, "chat.send"}}},
        {"expanded",
         [](AccessNode& t) { t.children[0].expanded = false; },
         {{TreeChangeKind::StateChanged, "chat.send"}}},
        {"added focused",
         [](AccessNode& t) {
             AccessNode menu = node("context-menu:item:0", "Rename");
             menu.focused = true;
             t.children.push_back(menu);
         },
         {{TreeChangeKind::ChildrenChanged, "chat"}, {TreeChangeKind::FocusMoved, "context-menu:item:0"}}},
        {"removed",
         [](AccessNode& t) { t.children.erase(t.children.begin()); },
         {{TreeChangeKind::ChildrenChanged, "chat"}}},
        {"reordered",
         [](AccessNode& t) { std::swap(t.children[0], t.children[1]); },
         {{TreeChangeKind::ChildrenChanged, "chat"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy of the base tree, so edits never pile up, and
        // SCOPED_TRACE names the case that fails.
        AccessNode after = base;
        c.change(after);
        EXPECT_EQ(diff_trees(flatten(base), flatten(after)), c.expected);
    }
}

}  // namespace
}  // namespace kivo_ui
