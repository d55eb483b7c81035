#pragma once

// Serves incoming connections by protocol: each accepted connection goes to
// the handler registered for the protocol (ALPN) it negotiated.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/p2p/endpoint.h"

namespace kivo::p2p {

class ProtocolHandler {
public:
    virtual ~ProtocolHandler() = default;
    // The handler's name in diagnostics.
    virtual std::string_view name() const = 0;
    // Runs on the endpoint's strand; must not block.
    virtual void accept(Connection connection) = 0;
};

class Router {
public:
    explicit Router(std::shared_ptr<Endpoint> endpoint) : m_endpoint(std::move(endpoint)) {}

    Router& accept(std::string alpn, std::shared_ptr<ProtocolHandler> handler);
    // Starts serving; protocols registered later are not served.
    void spawn();
    // Stops accepting and closes the endpoint with all its connections.
    void shutdown(std::function<void()> done = {});

    Endpoint& endpoint() { return *m_endpoint; }

private:
    std::shared_ptr<Endpoint> m_endpoint;
    std::map<std::string, std::shared_ptr<ProtocolHandler>> m_handlers;
};

}  // namespace kivo::p2p
