#pragma once

// The control socket as an application holds it: the server for this
// process's data directory and the executor over the application's ports,
// started once and drained at the top of every update and whenever the
// socket wakes the UI thread.
//
//   // construction (the interactive application only):
//   auto endpoint = control::ControlEndpoint::start(ports, doc, kivo_ui::wake_ui_thread_to_serve);
//   // App::serve(), between frames: draw only when something changed
//   return m_control->drain().changed;
//   // update(), first thing: what arrived since, and the change events
//   if (m_control) m_control->drain();
//
// Thread-bound: drain runs on the thread that owns the document.

#include <functional>
#include <memory>

#include "apps/chat/src/control/control_server.h"
#include "apps/chat/src/control/request_executor.h"

namespace chat::control {

class ControlEndpoint {
public:
    // Listens at current_socket_path(); `ports` and `doc` must outlive the endpoint.
    static kivo::Result<std::unique_ptr<ControlEndpoint>> start(ExecutorPorts ports, Document& doc,
                                                                std::function<void()> wake_ui);
    // The same at a given path.
    static kivo::Result<std::unique_ptr<ControlEndpoint>> start_at(std::string path, ExecutorPorts ports,
                                                                   Document& doc,
                                                                   std::function<void()> wake_ui);

    // Answers what waits and tells subscribers what changed since the last call.
    DrainReport drain() { return m_server->drain(m_executor, m_doc); }
    const std::string& path() const { return m_server->path(); }

private:
    ControlEndpoint(std::unique_ptr<ControlServer> server, ExecutorPorts ports, Document& doc)
        : m_server(std::move(server)), m_executor(std::move(ports)), m_doc(doc) {}

    std::unique_ptr<ControlServer> m_server;
    RequestExecutor m_executor;
    Document& m_doc;
};

}  // namespace chat::control
