/*
 * Converts chat actions and operations into the framework's `EncodedAction` and `ActionSpec`
 * values. An action is encoded under `action_kind` with no operation type. An operation is encoded
 * under `operation_kind`, tagged with the type from `operation_type_of`. Fixed specs encode once,
 * when they are built. Builder specs keep the user's builder and encode only when invoked, feeding
 * it the "value" text.
 */
#include "apps/chat/src/actions/resource_actions.h"

#include "apps/chat/src/records/action_json.h"

namespace chat {

using kivo_actions::ActionArgs;
using kivo_actions::ActionSpec;
using kivo_actions::EncodedAction;
using kivo_actions::OperationType;

kivo_actions::EncodedAction encode_chat_action(const ChatAction& action) {
    // The operation type is left empty, since only operations carry a type.
    return EncodedAction{std::string(action_kind), encode_action(action), std::nullopt};
}

kivo_actions::OperationType operation_type_of(const ChatOperation& operation) {
    // Every alternative other than ImportAttachment, including any alternative added later, is
    // tagged View.
    return std::holds_alternative<ChatOperation::ImportAttachment>(operation.value) ? OperationType::Effect
                                                                                    : OperationType::View;
}

kivo_actions::EncodedAction encode_chat_operation(const ChatOperation& operation) {
    return EncodedAction{std::string(operation_kind), encode_operation(operation),
                         operation_type_of(operation)};
}

kivo_actions::ActionSpec action_spec(std::string name, std::string label, const ChatAction& action) {
    auto spec = ActionSpec::fixed(std::move(name), std::move(label), encode_chat_action(action));
    // Destructiveness is decided once, from the action, when the spec is built.
    return is_destructive(action) ? spec.destructive() : spec;
}

kivo_actions::ActionSpec operation_spec(std::string name, std::string label, const ChatOperation& operation) {
    // The type is set both on the encoded action inside the spec and on the spec itself.
    return ActionSpec::fixed(std::move(name), std::move(label), encode_chat_operation(operation))
        .with_operation_type(operation_type_of(operation));
}

kivo_actions::ActionSpec action_builder_spec(std::string name, std::string label,
                                             kivo_actions::ParameterSpec parameter,
                                             std::function<ChatAction(std::string_view text)> build) {
    return ActionSpec::with_parameter(
        std::move(name), std::move(label), std::move(parameter),
        [build = std::move(build)](const ActionArgs& args) -> kivo::Result<EncodedAction> {
            // A missing "value" becomes an empty string, so the builder always receives text. The
            // result is always a success.
            return encode_chat_action(build(args.text("value").value_or("")));
        });
}

kivo_actions::ActionSpec operation_builder_spec(std::string name, std::string label,
                                                kivo_actions::ParameterSpec parameter,
                                                std::function<ChatOperation(std::string_view text)> build) {
    return ActionSpec::with_parameter(
        std::move(name), std::move(label), std::move(parameter),
        [build = std::move(build)](const ActionArgs& args) -> kivo::Result<EncodedAction> {
            // Same as the action builder, but encoded as an operation and tagged with its type.
            return encode_chat_operation(build(args.text("value").value_or("")));
        });
}

}  // namespace chat
