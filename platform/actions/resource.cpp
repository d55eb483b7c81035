/*
 * Builds and queries the resource tree. The rvalue-qualified builders append a child or an action
 * and move the node out, so calls chain on temporaries. Lookups search in order and depth first,
 * and mark_destructive rewrites matching actions throughout the subtree.
 */
#include "platform/actions/resource.h"

namespace kivo_actions {

Resource Resource::with_child(Resource child) && {
    children.push_back(std::move(child));
    return std::move(*this);
}

Resource Resource::with_action(ActionSpec spec) && {
    actions.push_back(std::move(spec));
    return std::move(*this);
}

const ActionSpec* Resource::action(std::string_view name) const {
    for (auto const& spec : actions) {
        if (spec.name() == name) return &spec;
    }
    return nullptr;
}

const Resource* Resource::find(std::string_view wanted) const {
    if (address == wanted) return this;
    for (auto const& child : children) {
        if (auto const* found = child.find(wanted)) return found;
    }
    return nullptr;
}

void Resource::mark_destructive(std::string_view name) {
    for (auto& spec : actions) {
        // The is_destructive test skips specs that are already flagged, so repeated calls change
        // nothing.
        if (spec.name() == name && !spec.is_destructive()) spec = spec.destructive();
    }
    for (auto& child : children) child.mark_destructive(name);
}

}  // namespace kivo_actions
