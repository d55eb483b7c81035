#pragma once

// Handles "chat.operation": navigation of the application state, and the
// start of an attachment import. A failed operation answers with its
// failure text and leaves the navigation state exactly as it was.

#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "apps/chat/src/actions/navigation_state.h"
#include "apps/chat/src/doc/read_model.h"
#include "platform/actions/encoded_action.h"
#include "platform/base/result.h"

namespace chat {

enum class OperationAnswer {
    Handled,
    NotHandled,
};

// What the application loaded at its last refresh, and the document for
// the messages of other channels.
struct LoadedState {
    const Document& doc;
    std::span<const WorkspaceInfo> workspaces;
    std::span<const ChannelInfo> channels;  // in channel order
    std::span<const CategoryInfo> categories;
    std::span<const PersonInfo> people;
    std::span<const PersonInfo> workspace_people;  // the people of the current workspace
};

// Starts importing the file at `path` into `channel`; false when the import
// is refused (one is already running, say).
using ImportStarter = std::function<bool(std::string_view channel, std::string_view path)>;

// Joins the call of a voice channel.
using CallJoiner = std::function<void(std::string_view channel)>;

// Answers Handled, NotHandled, or a failure text (the JSON reader's text for
// a payload that does not decode). Opening a voice channel also joins its
// call through `join_call`, once the navigation succeeded.
kivo::Result<OperationAnswer> handle_operation(NavigationState& nav, const LoadedState& loaded,
                                               std::string_view kind, std::string_view payload,
                                               std::optional<kivo_actions::OperationType> type,
                                               const ImportStarter& start_import,
                                               const CallJoiner& join_call = {});

// Leaves Inbox mode, closes the thread, clears the jump target and the
// person shown, and puts the list back at the newest message.
void reset_conversation_view(NavigationState& nav);

}  // namespace chat
