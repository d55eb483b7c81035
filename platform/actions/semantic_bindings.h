#pragma once

// The semantic actions a widget tree offers to assistive technology and to
// other programs: for each node with an id, the verbs it accepts.

#include <cstdint>
#include <string>
#include <vector>

namespace kivo_actions {

enum class SemanticVerb : std::uint8_t {
    Activate,  // as a click
    Focus,
    SetText,           // text fields: replace the whole text
    ReplaceSelection,  // text fields: type over the selection
    SetSelection,      // text fields: select a range
};

struct SemanticBinding {
    std::string target;  // the node's id
    std::string label;
    std::vector<SemanticVerb> verbs;

    bool operator==(const SemanticBinding&) const = default;
};

namespace widget {

// Walks the tree depth first (a node before its children) and lists every
// node that has an id and accepts at least one verb. `offers(node)` returns
// the verbs of one node; the node type needs `id`, `label` and `children`.
template <class Node, class Offers>
std::vector<SemanticBinding> semantic_action_bindings(const Node& root, Offers&& offers) {
    std::vector<SemanticBinding> out;
    std::vector<const Node*> stack{&root};
    while (!stack.empty()) {
        auto const* node = stack.back();
        stack.pop_back();
        if (!node->id.empty()) {
            std::vector<SemanticVerb> verbs = offers(*node);
            if (!verbs.empty()) out.push_back(SemanticBinding{node->id, node->label, std::move(verbs)});
        }
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(&*it);
    }
    return out;
}

}  // namespace widget

}  // namespace kivo_actions
