#pragma once

// A snapshot of the accessibility tree flattened by node id, and the changes
// between two snapshots that assistive technology is told about. Pure values:
// the UI thread builds the tree, the AT-SPI thread flattens and compares it.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ui/accessibility.h"

namespace kivo_ui {

// One node without its children, which are named by their keys instead.
// The key is the node's id made unique; `data.id` stays the id the
// application gave, which semantic actions name.
struct FlatNode {
    AccessNode data;  // children always empty
    std::string parent;
    size_t index_in_parent = 0;
    std::vector<std::string> children;
    bool operator==(const FlatNode&) const = default;
};

struct FlatTree {
    std::string root;
    std::unordered_map<std::string, FlatNode> nodes;

    const FlatNode* find(const std::string& id) const {
        auto it = nodes.find(id);
        return it == nodes.end() ? nullptr : &it->second;
    }
};

// Keys are the ids made unique: a second node with an id already seen is
// keyed by the id with "#2" (then "#3" ...) appended, so every node stays
// addressable.
FlatTree flatten(AccessNode tree);

enum class TreeChangeKind {
    ChildrenChanged,  // the parent's list of child ids differs
    NameChanged,
    DescriptionChanged,
    StateChanged,  // focused, selected, checked or expanded differs
    TextChanged,
    SelectionChanged,  // caret or selection moved, text unchanged
    FocusMoved,        // this node holds the focus now and did not before
};

struct TreeChange {
    TreeChangeKind kind = TreeChangeKind::ChildrenChanged;
    std::string id;
    bool operator==(const TreeChange&) const = default;
};

// What changed from `before` to `after`, nodes compared by id. Removed and
// added nodes show as ChildrenChanged of their parents; a node that exists
// in both is compared field by field. Changes come parents first, in the
// order of `after`, focus last.
std::vector<TreeChange> diff_trees(const FlatTree& before, const FlatTree& after);

}  // namespace kivo_ui
