/*
 * Turns the nested tree the UI builds into a FlatTree keyed by unique ids, in which parents and
 * children refer to each other by key, and compares two such trees. flatten must run on both
 * snapshots before diff_trees, which matches nodes by key and reports the changes in breadth-first
 * order of the newer tree, with focus moves last.
 */
#include "platform/ui/atspi_tree.h"

#include <utility>

namespace kivo_ui {

namespace {

// Example: three nodes with id "row" are keyed "row", "row#2" and "row#3", in the depth-first
// order flatten visits them.
std::string unique_id(const FlatTree& tree, const std::string& id) {
    if (!tree.nodes.contains(id)) return id;
    for (size_t n = 2;; ++n) {
        std::string candidate = id + "#" + std::to_string(n);
        if (!tree.nodes.contains(candidate)) return candidate;
    }
}

bool same_state(const AccessNode& a, const AccessNode& b) {
    return a.focused == b.focused && a.selected == b.selected && a.checked == b.checked &&
           a.expanded == b.expanded;
}

}  // namespace

FlatTree flatten(AccessNode tree) {
    FlatTree out;
    struct Pending {
        AccessNode node;
        std::string parent;
        size_t index = 0;
    };
    // Depth first with an explicit stack: a deep tree from outside must not
    // exhaust the thread's stack.
    std::vector<Pending> stack;
    // The empty parent marks the root.
    stack.push_back({std::move(tree), std::string(), 0});
    while (!stack.empty()) {
        Pending p = std::move(stack.back());
        stack.pop_back();
        std::string id = unique_id(out, p.node.id);
        // Children are moved out so the stored node keeps none; clear leaves the moved-from vector
        // in a known empty state.
        std::vector<AccessNode> children = std::move(p.node.children);
        p.node.children.clear();
        if (p.parent.empty())
            out.root = id;
        else
            out.nodes.at(p.parent).children.push_back(id);
        FlatNode flat{std::move(p.node), p.parent, p.index, {}};
        flat.children.reserve(children.size());
        out.nodes.emplace(id, std::move(flat));
        // Pushed in reverse so child 0 is popped first, keeping the pre-order walk and each child
        // list in the original order.
        for (size_t i = children.size(); i-- > 0;) stack.push_back({std::move(children[i]), id, i});
    }
    return out;
}

std::vector<TreeChange> diff_trees(const FlatTree& before, const FlatTree& after) {
    std::vector<TreeChange> changes;
    std::vector<std::string> focus;
    std::vector<const std::string*> order;
    if (!after.root.empty()) order.push_back(&after.root);
    // An index loop, since the vector grows while it is walked; the pointers stay valid because
    // the after tree is not modified.
    for (size_t i = 0; i < order.size(); ++i) {
        const std::string& id = *order[i];
        const FlatNode& now = after.nodes.at(id);
        for (const std::string& child : now.children) order.push_back(&child);
        const FlatNode* was = before.find(id);
        // A new node adds no change of its own, its parent's ChildrenChanged covers it, and is
        // reported only if it holds the focus.
        if (!was) {
            if (now.data.focused) focus.push_back(id);
            continue;
        }
        const AccessNode& a = was->data;
        const AccessNode& b = now.data;
        if (was->children != now.children) changes.push_back({TreeChangeKind::ChildrenChanged, id});
        if (a.label != b.label) changes.push_back({TreeChangeKind::NameChanged, id});
        if (a.description != b.description) changes.push_back({TreeChangeKind::DescriptionChanged, id});
        if (!same_state(a, b)) changes.push_back({TreeChangeKind::StateChanged, id});
        // A text change covers any selection change along with it.
        if (a.text != b.text)
            changes.push_back({TreeChangeKind::TextChanged, id});
        else if (a.selection != b.selection)
            changes.push_back({TreeChangeKind::SelectionChanged, id});
        if (b.focused && !a.focused) focus.push_back(id);
    }
    for (std::string& id : focus) changes.push_back({TreeChangeKind::FocusMoved, std::move(id)});
    return changes;
}

}  // namespace kivo_ui
