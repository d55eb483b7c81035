/*
 * Creates the control endpoint. start resolves the current socket path and defers to start_at,
 * which starts a ControlServer at that path with the UI wake-up callback and wraps it together
 * with the executor ports and the document.
 */
#include "apps/chat/src/control/control_endpoint.h"

#include "apps/chat/src/control/socket_place.h"

namespace chat::control {

kivo::Result<std::unique_ptr<ControlEndpoint>> ControlEndpoint::start(ExecutorPorts ports, Document& doc,
                                                                      std::function<void()> wake_ui) {
    auto path = current_socket_path();
    // Failures are passed on as plain failures keeping only their message, here and after the
    // server start.
    if (!path) return kivo::fail(path.error().message);
    return start_at(std::move(*path), std::move(ports), doc, std::move(wake_ui));
}

kivo::Result<std::unique_ptr<ControlEndpoint>> ControlEndpoint::start_at(std::string path,
                                                                         ExecutorPorts ports, Document& doc,
                                                                         std::function<void()> wake_ui) {
    auto server = ControlServer::start(std::move(path), std::move(wake_ui));
    if (!server) return kivo::fail(server.error().message);
    return std::unique_ptr<ControlEndpoint>(new ControlEndpoint(std::move(*server), std::move(ports), doc));
}

}  // namespace chat::control
