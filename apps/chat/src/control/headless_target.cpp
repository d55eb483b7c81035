/*
 * Supplies executor ports for a windowless instance. Chat actions go to dispatch_chat_action with
 * this target's own action host and message ids, and operations go through perform, which runs
 * handle_operation against a navigation state kept here.
 */
#include "apps/chat/src/control/headless_target.h"

#include "apps/chat/src/actions/dispatch.h"
#include "apps/chat/src/actions/operation_handler.h"

namespace chat::control {

HeadlessTarget::HeadlessTarget(Document& doc, std::string local_user, kivo_ui::PermissionContext permissions)
    : m_doc(doc), m_local_user(std::move(local_user)), m_permissions(permissions) {}

ExecutorPorts HeadlessTarget::ports() {
    return ExecutorPorts{
        m_doc,
        m_local_user,
        m_permissions,
        [this](const ChatAction& action) { dispatch_chat_action(m_host, m_doc, action, m_ids); },
        [this](const kivo_actions::EncodedAction& operation) { return perform(operation); },
        {},
    };
}

kivo::Status HeadlessTarget::perform(const kivo_actions::EncodedAction& operation) {
    auto const workspaces = list_workspaces(m_doc);
    auto const channels = list_channels(m_doc);
    auto const categories = list_categories(m_doc);
    auto const people = list_people(m_doc);
    // A fresh snapshot of the document's lists is built for every operation; the same people list
    // fills both of the last two fields.
    LoadedState const loaded{m_doc, workspaces, channels, categories, people, people};
    // The operation works on a copy, and m_nav is updated only on success, so a failed or
    // unhandled operation leaves navigation unchanged.
    NavigationState nav = m_nav;
    auto refuse_import = [](std::string_view, std::string_view) { return false; };
    auto answer = handle_operation(nav, loaded, operation.kind, operation.payload, operation.operation_type,
                                   refuse_import);
    if (!answer) return kivo::fail(answer.error().message);
    if (*answer == OperationAnswer::NotHandled)
        return kivo::fail("operation kind " + operation.kind + " is not handled");
    m_nav = nav;
    return {};
}

}  // namespace chat::control
