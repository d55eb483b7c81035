/*
 * Builds ActionSpecs and turns them into encoded actions. A fixed spec takes the operation type,
 * if any, of the action it wraps; a parameter spec has none until with_operation_type sets one.
 * fixed_action and invoke both pass their result through enforce_operation_type when a type is
 * set.
 */
#include "platform/actions/resource_action.h"

namespace kivo_actions {

ActionSpec ActionSpec::fixed(std::string name, std::string label, EncodedAction action) {
    ActionSpec spec;
    spec.m_name = std::move(name);
    spec.m_label = std::move(label);
    spec.m_operation_type = action.operation_type;
    spec.m_fixed = std::move(action);
    return spec;
}

ActionSpec ActionSpec::with_parameter(std::string name, std::string label, ParameterSpec parameter,
                                      ActionBuilder builder) {
    ActionSpec spec;
    spec.m_name = std::move(name);
    spec.m_label = std::move(label);
    spec.m_parameter = std::move(parameter);
    spec.m_builder = std::move(builder);
    return spec;
}

ActionSpec ActionSpec::with_operation_type(OperationType type) const {
    ActionSpec copy = *this;
    copy.m_operation_type = type;
    return copy;
}

ActionSpec ActionSpec::destructive() const {
    ActionSpec copy = *this;
    copy.m_destructive = true;
    return copy;
}

std::optional<EncodedAction> ActionSpec::fixed_action() const {
    if (!m_fixed) return std::nullopt;
    if (m_operation_type) return enforce_operation_type(*m_fixed, *m_operation_type);
    return m_fixed;
}

kivo::Result<EncodedAction> ActionSpec::invoke(const ActionArgs& args) const {
    // A fixed action wins over a builder, and the dereference cannot fail because m_fixed is set.
    if (m_fixed) return *fixed_action();
    if (!m_builder) return kivo::fail("action `" + m_name + "` has nothing to run");
    auto built = m_builder(args);
    // A builder's failure is returned unchanged, with no type applied.
    if (!built) return built;
    if (m_operation_type) return enforce_operation_type(std::move(built).value(), *m_operation_type);
    return built;
}

}  // namespace kivo_actions
