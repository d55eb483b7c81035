#pragma once

// What a window would supply to the request executor, for an instance that
// has no window (a headless server, tests, benchmarks): dispatch through an
// action host of its own, and a navigation state that operations move.
// Attachment imports are refused: there is nobody to import for.
//
// Thread-bound: lives on the thread that owns the document.

#include <string>

#include "apps/chat/src/actions/navigation_state.h"
#include "apps/chat/src/control/request_executor.h"
#include "apps/chat/src/doc/message_ids.h"
#include "platform/actions/action_host.h"

namespace chat::control {

class HeadlessTarget {
public:
    HeadlessTarget(Document& doc, std::string local_user, kivo_ui::PermissionContext permissions);
    HeadlessTarget(const HeadlessTarget&) = delete;
    HeadlessTarget& operator=(const HeadlessTarget&) = delete;

    // Ports that borrow this target; it must outlive every executor made from them.
    ExecutorPorts ports();

    const NavigationState& navigation() const { return m_nav; }
    kivo_actions::ActionHost& host() { return m_host; }

private:
    kivo::Status perform(const kivo_actions::EncodedAction& operation);

    Document& m_doc;
    std::string m_local_user;
    kivo_ui::PermissionContext m_permissions;
    kivo_actions::ActionHost m_host;
    MessageIds m_ids;
    NavigationState m_nav;
};

}  // namespace chat::control
