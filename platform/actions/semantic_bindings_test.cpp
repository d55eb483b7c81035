/*
 * Checks semantic_action_bindings against a small chat window tree. The test Node has the id,
 * label and children fields the template reads, and offers maps its button and text-field flags to
 * verbs.
 */
#include "platform/actions/semantic_bindings.h"

#include <gtest/gtest.h>

using namespace kivo_actions;

namespace {

struct Node {
    std::string id;
    std::string label;
    bool button = false;
    bool text_field = false;
    std::vector<Node> children;
};

std::vector<SemanticVerb> offers(const Node& node) {
    if (node.text_field)
        return {SemanticVerb::Focus, SemanticVerb::SetText, SemanticVerb::ReplaceSelection,
                SemanticVerb::SetSelection};
    if (node.button) return {SemanticVerb::Activate, SemanticVerb::Focus};
    return {};
}

}  // namespace

TEST(SemanticBindings, ListsNodesWithIdsAndVerbsInTreeOrder) {
    Node root{
        "window",
        "Chat",
        false,
        false,
        {Node{"sidebar",
              "Sidebar",
              false,
              false,
              {Node{"chat.inbox", "Inbox", true, false, {}}, Node{"", "unnamed", true, false, {}}}},
         Node{"chat.composer", "Message", false, true, {}}, Node{"chat.send", "Send", true, false, {}}}};
    auto const bindings = widget::semantic_action_bindings(root, offers);
    // Three bindings come out. Window and sidebar have ids but no verbs, and the unnamed button
    // has verbs but no id. The rest appear in pre-order: inbox, then composer, then send.
    ASSERT_EQ(bindings.size(), 3u);
    EXPECT_EQ(bindings[0],
              (SemanticBinding{"chat.inbox", "Inbox", {SemanticVerb::Activate, SemanticVerb::Focus}}));
    EXPECT_EQ(bindings[1].target, "chat.composer");
    EXPECT_EQ(bindings[1].verbs.size(), 4u);
    EXPECT_EQ(bindings[2].target, "chat.send");
    // A lone node with an id but no verbs yields nothing.
    EXPECT_TRUE(widget::semantic_action_bindings(Node{"x", "", false, false, {}}, offers).empty());
}
