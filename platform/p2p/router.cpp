/*
 * Routes incoming connections to protocol handlers by the ALPN they negotiated. accept() registers
 * handlers and returns the router, so calls can be chained; spawn() gives the endpoint the
 * protocol list and a dispatcher.
 */
#include "platform/p2p/router.h"

namespace kivo::p2p {

Router& Router::accept(std::string alpn, std::shared_ptr<ProtocolHandler> handler) {
    // Registering the same protocol again replaces the earlier handler.
    m_handlers[std::move(alpn)] = std::move(handler);
    return *this;
}

void Router::spawn() {
    std::vector<std::string> alpns;
    for (const auto& [alpn, handler] : m_handlers) alpns.push_back(alpn);
    // The callback captures a copy of the map, so accept() calls made after spawn() do not reach
    // it.
    m_endpoint->serve(std::move(alpns), [handlers = m_handlers](Connection connection) {
        auto it = handlers.find(connection.alpn());
        if (it == handlers.end()) {
            // A protocol with no handler gets its connection closed rather than left open.
            connection.close();
            return;
        }
        it->second->accept(std::move(connection));
    });
}

void Router::shutdown(std::function<void()> done) {
    m_endpoint->close(std::move(done));
}

}  // namespace kivo::p2p
