#pragma once

#include <cstdint>
#include <string>

namespace kivo_actions {

// Why a dispatch did not happen. `kind` is the action kind concerned;
// `message` the underlying reason (for Decode, the JSON reader's text).
struct ActionError {
    enum class Code : std::uint8_t {
        UnknownKind,  // no decoder is registered for the kind
        Decode,       // the payload is not a valid action of the kind
        Apply,        // the applier refused or failed
    };

    Code code = Code::Apply;
    std::string kind;
    std::string message;

    // The text for logs: "cannot decode chat.action: missing field `ts`".
    std::string display() const;

    bool operator==(const ActionError&) const = default;
};

}  // namespace kivo_actions
