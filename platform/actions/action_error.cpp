/*
 * Builds the log text of an action error, with the wording chosen by the error code.
 */
#include "platform/actions/action_error.h"

namespace kivo_actions {

std::string ActionError::display() const {
    switch (code) {
        case Code::UnknownKind:
            return "no handler is registered for action kind " + kind;
        case Code::Decode:
            return "cannot decode " + kind + ": " + message;
        case Code::Apply:
            return kind + " failed: " + message;
    }
    // Reached only for a code outside the listed enumerators, for example one made by a cast; the
    // bare message is then used.
    return message;
}

}  // namespace kivo_actions
