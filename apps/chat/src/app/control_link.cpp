// The window's side of the control socket and of search: the ports through
// which other programs reach the same dispatch, operation handler and
// search provider the user's gestures reach, and the call's continuity
// (exporting the running call, resuming one exported elsewhere).
#include <cstdio>

#include "apps/chat/src/actions/resource_tree.h"
#include "apps/chat/src/app/call_host.h"
#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/control/socket_place.h"
#include "apps/chat/src/media/call_control.h"
#include "platform/ui/window.h"

namespace chat::app {

namespace {

control::ExecutorPorts ports_of(ChatApp& app) {
    return control::ExecutorPorts{
        app.document(),
        app.state().local_user,
        app.state().permissions,
        [&app](const ChatAction& action) { app.dispatch(action); },
        [&app](const kivo_actions::EncodedAction& operation) { return app.perform_operation(operation); },
        [&app]() -> std::unique_ptr<kivo_search::SearchProvider> { return app.search_provider(); },
        [&app] { app.state().raise_requested = true; },
        [&app]() -> std::optional<control::CallPayload> {
            ChatCallHost host(app);
            std::optional<ContinuationPayload> payload = export_continuation(app.state().call, host);
            if (!payload) return std::nullopt;
            return control::CallPayload{std::move(payload->bytes), payload->kind};
        },
        [&app](const control::CallPayload& payload) {
            ChatCallHost host(app);
            return accept_continuation(app.state().call, host, payload.bytes, payload.kind);
        },
        [&app] { return app.invite(); },
    };
}

// The state's lists as the search index takes them.
IndexedLists search_lists(const ChatState& state) {
    IndexedLists lists{state.workspaces, {}, state.categories, state.people};
    lists.channels.reserve(state.channels.size());
    for (const ChannelRow& row : state.channels) lists.channels.push_back(row.info);
    return lists;
}

}  // namespace

void ChatApp::follow_search() {
    m_services.workspace_search.on_frame(*m_doc, m_state.generation,
                                         [this] { return search_lists(m_state); });
}

std::unique_ptr<ChatSearchProvider> ChatApp::search_provider() {
    const crdt::Document* doc = m_doc;
    std::string user = m_state.local_user;
    auto resources = [doc, user] { return all_resources(*doc, user); };
    follow_search();
    if (const kivo_search::SearchCatalog* catalog = m_services.workspace_search.catalog())
        return std::make_unique<ChatSearchProvider>(*catalog, std::move(resources));
    IndexedLists lists = search_lists(m_state);
    return build_search_catalog(
        SearchInputs{lists.workspaces, lists.channels, lists.categories, m_state.messages, lists.people},
        std::move(resources));
}

bool ChatApp::serve() {
    m_thread.check();
    // Reads are answered here without a frame; a frame follows only what
    // may have changed the document or the view, once for the whole batch.
    return m_services.control && m_services.control->drain().changed;
}

bool ChatApp::start_control() {
    kivo::Result<std::string> path = control::current_socket_path();
    if (!path) {
        std::fprintf(stderr, "kivo-chat: no control socket: %s\n", path.error().message.c_str());
        return false;
    }
    return start_control_at(std::move(*path));
}

bool ChatApp::start_control_at(std::string path) {
    auto endpoint = control::ControlEndpoint::start_at(std::move(path), ports_of(*this), *m_doc,
                                                       [] { kivo_ui::wake_ui_thread_to_serve(); });
    if (!endpoint) {
        std::fprintf(stderr, "kivo-chat: no control socket: %s\n", endpoint.error().message.c_str());
        return false;
    }
    m_services.control = std::move(*endpoint);
    return true;
}

}  // namespace chat::app
