/*
 * Tags encoded actions with an operation type and gives each type a display name.
 */
#include "platform/actions/encoded_action.h"

namespace kivo_actions {

EncodedAction enforce_operation_type(EncodedAction action, OperationType type) {
    // Any earlier tag is overwritten; the action is taken by value and returned changed.
    action.operation_type = type;
    return action;
}

char const* operation_type_name(OperationType type) {
    switch (type) {
        case OperationType::View:
            return "View";
        case OperationType::Effect:
            return "Effect";
        case OperationType::Query:
            return "Query";
    }
    // Reached only for a value outside the listed enumerators, which then shows as "?".
    return "?";
}

}  // namespace kivo_actions
