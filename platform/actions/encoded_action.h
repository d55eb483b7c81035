#pragma once

// The wire form of every action the framework carries: a kind naming the
// handler ("chat.action", "chat.operation") and the JSON text of the record.
// The framework never looks inside the payload; it only routes it.

#include <cstdint>
#include <optional>
#include <string>

namespace kivo_actions {

// How a host classifies an operation. Handlers hold operations against the
// type they expect: navigation must arrive as View, side effects as Effect.
enum class OperationType : std::uint8_t {
    View,    // changes only what the user is looking at
    Effect,  // does something outside the view (imports a file, starts a job)
    Query,   // answers without changing anything
};

struct EncodedAction {
    std::string kind;
    std::string payload;
    std::optional<OperationType> operation_type;  // absent until a spec or host tags it

    bool operator==(const EncodedAction&) const = default;
};

// Returns `action` tagged with `type`, replacing any earlier tag.
EncodedAction enforce_operation_type(EncodedAction action, OperationType type);

char const* operation_type_name(OperationType type);

}  // namespace kivo_actions
