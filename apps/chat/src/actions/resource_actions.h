#pragma once

// Chat actions and operations in the framework's terms: their encoded form
// and the action specs that carry them.

#include <functional>
#include <string>
#include <string_view>

#include "apps/chat/src/records/chat_action.h"
#include "apps/chat/src/records/chat_operation.h"
#include "platform/actions/resource_action.h"

namespace chat {

inline constexpr std::string_view action_kind = "chat.action";
inline constexpr std::string_view operation_kind = "chat.operation";

kivo_actions::EncodedAction encode_chat_action(const ChatAction& action);
// Tagged with the operation's own type: Effect for ImportAttachment, View otherwise.
kivo_actions::EncodedAction encode_chat_operation(const ChatOperation& operation);
kivo_actions::OperationType operation_type_of(const ChatOperation& operation);

// A fixed action; destructive exactly when the action deletes something.
kivo_actions::ActionSpec action_spec(std::string name, std::string label, const ChatAction& action);
// A fixed operation, tagged with its operation type.
kivo_actions::ActionSpec operation_spec(std::string name, std::string label, const ChatOperation& operation);

// Specs whose action is built from the text parameter "value" (empty when
// the invocation gives none).
kivo_actions::ActionSpec action_builder_spec(std::string name, std::string label,
                                             kivo_actions::ParameterSpec parameter,
                                             std::function<ChatAction(std::string_view text)> build);
kivo_actions::ActionSpec operation_builder_spec(std::string name, std::string label,
                                                kivo_actions::ParameterSpec parameter,
                                                std::function<ChatOperation(std::string_view text)> build);

}  // namespace chat
