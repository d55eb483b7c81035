#pragma once

// One addressable action of a resource: either a fixed encoded action, or a
// builder that turns the user's text parameter into one.

#include <functional>
#include <optional>
#include <string>

#include "platform/actions/action_args.h"
#include "platform/actions/encoded_action.h"
#include "platform/base/result.h"

namespace kivo_actions {

struct ParameterSpec {
    std::string label;        // "Name"
    std::string placeholder;  // "channel name…"

    bool operator==(const ParameterSpec&) const = default;
};

// Builds the action from the invocation's arguments. Builders run on the
// thread that invokes the ActionSpec and must not keep references to the args.
using ActionBuilder = std::function<kivo::Result<EncodedAction>(const ActionArgs&)>;

class ActionSpec {
public:
    static ActionSpec fixed(std::string name, std::string label, EncodedAction action);
    static ActionSpec with_parameter(std::string name, std::string label, ParameterSpec parameter,
                                     ActionBuilder builder);

    // The same spec, with every action it yields tagged with `type`.
    ActionSpec with_operation_type(OperationType type) const;
    // The same spec, flagged destructive: hosts ask before running it.
    ActionSpec destructive() const;

    const std::string& name() const { return m_name; }
    const std::string& label() const { return m_label; }
    bool is_destructive() const { return m_destructive; }
    const std::optional<ParameterSpec>& parameter() const { return m_parameter; }
    const std::optional<OperationType>& operation_type() const { return m_operation_type; }
    // The fixed action as it will be carried, or nothing for a builder spec.
    std::optional<EncodedAction> fixed_action() const;

    // The action this invocation yields: the fixed action, or the builder's
    // answer; tagged with the ActionSpec's operation type when it has one.
    kivo::Result<EncodedAction> invoke(const ActionArgs& args) const;

private:
    ActionSpec() = default;

    std::string m_name;
    std::string m_label;
    std::optional<EncodedAction> m_fixed;
    ActionBuilder m_builder;
    std::optional<ParameterSpec> m_parameter;
    std::optional<OperationType> m_operation_type;
    bool m_destructive = false;
};

}  // namespace kivo_actions
