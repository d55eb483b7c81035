#pragma once

// Executes control requests against the running application on its UI
// thread. It reaches only the narrow pieces a request needs (the document
// and its read model, the resource tree, dispatch, the operation handler
// and the search provider), so it runs the same in the window, in a
// headless instance and in tests.
//
// Writing is checked here: dispatch itself does not ask the permission
// context, so a view-only instance would otherwise accept any write.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "apps/chat/src/control/protocol.h"
#include "apps/chat/src/doc/fields.h"
#include "apps/chat/src/records/chat_action.h"
#include "platform/actions/encoded_action.h"
#include "platform/search/search_provider.h"
#include "platform/ui/permission_context.h"

namespace chat::control {

// The answer to a refused write.
inline constexpr std::string_view view_only_error = "view-only access to this workspace: writing is refused";

// A call continuation as the continuity service carries it: the record's
// JSON bytes and their payload kind.
struct CallPayload {
    std::string bytes;
    std::uint32_t kind = 0;
    bool operator==(const CallPayload&) const = default;
};

struct ExecutorPorts {
    // Applies an action (fire and forget, as every gesture does).
    using Dispatch = std::function<void(const ChatAction&)>;
    // Performs an encoded "chat.operation" with its operation type.
    using PerformOperation = std::function<kivo::Status(const kivo_actions::EncodedAction&)>;
    // The "Chat" search provider of the current state.
    using SearchSource = std::function<std::unique_ptr<kivo_search::SearchProvider>()>;
    // Brings the window to the front.
    using Raise = std::function<void()>;
    // The running call as a continuation; nothing outside a call.
    using ExportCall = std::function<std::optional<CallPayload>()>;
    // Takes a continuation to resume on the next frame; false when it is
    // refused (invalid, or not a voice channel of its workspace).
    using ResumeCall = std::function<bool(const CallPayload&)>;
    // A join code with a fresh invitation, or why none can be made.
    using Invite = std::function<kivo::Result<std::string>()>;

    const Document& doc;  // the application's document; outlives the executor
    std::string local_user;
    kivo_ui::PermissionContext permissions;
    Dispatch dispatch;
    PerformOperation perform_operation;
    SearchSource search;     // when empty: every workspace, channel and message of the document
    Raise raise;             // when empty: the instance has no window
    ExportCall export_call;  // when empty: the instance holds no calls
    ResumeCall resume_call;  // when empty: the instance holds no calls
    Invite invite;           // when empty: the instance does not sync
};

class RequestExecutor {
public:
    explicit RequestExecutor(ExecutorPorts ports);

    // The result member of the answer, or the error text.
    kivo::Result<Json> execute(const Request& request) const;

private:
    kivo::Result<Json> resources() const;
    kivo::Result<Json> resource(const Json& params) const;
    kivo::Result<Json> invoke(const Json& params) const;
    kivo::Result<Json> dispatch(const Json& params) const;
    kivo::Result<Json> operation(const Json& params) const;
    kivo::Result<Json> search(const Json& params) const;
    kivo::Result<Json> read(const Json& params) const;
    kivo::Result<Json> export_call() const;
    kivo::Result<Json> resume_call(const Json& params) const;
    kivo::Result<Json> invite() const;

    kivo::Result<Json> run_action(const ChatAction& action) const;
    kivo::Result<Json> run_operation(const kivo_actions::EncodedAction& operation) const;

    ExecutorPorts m_ports;
};

// A search provider over the whole document: every message of every
// channel is indexed, not only the ones a window has loaded.
std::unique_ptr<kivo_search::SearchProvider> document_search_provider(const Document& doc,
                                                                      std::string_view local_user);

}  // namespace chat::control
