#pragma once

// Runs one action against the document, on the calling thread.

#include "platform/actions/action_binding.h"
#include "platform/actions/registry.h"

namespace kivo_actions::executor {

// Applies a typed action through its binding's apply operation.
template <BoundAction A>
DispatchResult dispatch_by_with_context(const A& action, crdt::Document& doc,
                                        std::span<const std::uint8_t> actor, const ActionContext& context) {
    ApplyContext const cx{actor, context};
    auto applied = ActionBinding<A>::apply(action, doc, cx);
    if (!applied)
        return kivo::Unexpected<ActionError>(
            {ActionError::Code::Apply, std::string(ActionBinding<A>::kind), applied.error().message});
    return {};
}

template <BoundAction A>
DispatchResult dispatch_by(const A& action, crdt::Document& doc, std::span<const std::uint8_t> actor) {
    return dispatch_by_with_context(action, doc, actor, ActionContext{});
}

// Decodes an encoded action through the registry and applies it.
inline DispatchResult dispatch_encoded(const ActionRegistry& registry, const EncodedAction& action,
                                       crdt::Document& doc, std::span<const std::uint8_t> actor,
                                       const ActionContext& context) {
    return registry.dispatch(action, doc, ApplyContext{actor, context});
}

}  // namespace kivo_actions::executor
