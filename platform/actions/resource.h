#pragma once

// A node of the tree of things an application publishes: an address, a kind,
// a label, the actions it offers and its children. Children and actions keep
// the order in which they were added.

#include <string>
#include <string_view>
#include <vector>

#include "platform/actions/resource_action.h"

namespace kivo_actions {

struct Resource {
    std::string address;  // encoded ResourceAddress, "chat.channel:c_1"
    std::string kind;     // "chat.channel"
    std::string label;    // "# general"
    std::vector<ActionSpec> actions;
    std::vector<Resource> children;

    Resource with_child(Resource child) &&;
    Resource with_action(ActionSpec action) &&;

    // The action named `name`, or null.
    const ActionSpec* action(std::string_view name) const;
    // The first node at `address` in this subtree (depth first), or null.
    const Resource* find(std::string_view address) const;
    // Flags every action named `name` in this node and all its descendants
    // destructive.
    void mark_destructive(std::string_view name);
};

}  // namespace kivo_actions
