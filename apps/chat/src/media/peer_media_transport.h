#pragma once

// Media over the peer-to-peer QUIC endpoint. The network side (router,
// incoming handlers, one connection task per peer) runs on the transport's
// own run time of two worker threads; the UI thread only offers frames to
// bounded queues and drains the incoming one.
//
// A frame's sender is only a claim. An incoming frame is delivered only when
// its connection's node id belongs to the peer whose ticket was given to
// `connect` just before `add_peer` named that peer's user id, and the frame's
// sender is that user id. Everything else is dropped silently; a node that
// no `connect` + `add_peer` pair named is refused at the endpoint's accept.

#include <asio/ip/udp.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "apps/chat/src/media/media_protocol.h"
#include "apps/chat/src/media/media_transport.h"
#include "platform/p2p/endpoint.h"
#include "platform/p2p/router.h"
#include "platform/p2p/runtime.h"

namespace chat {

struct PeerTransportOptions {
    asio::ip::udp::endpoint bind_address{asio::ip::address_v4::any(), 0};
    std::chrono::milliseconds handshake_timeout{5000};
    std::chrono::milliseconds idle_timeout{30000};
    std::chrono::milliseconds keep_alive{5000};
    std::chrono::milliseconds bind_wait{5000};
};

class PeerMediaTransport final : public MediaTransport {
public:
    static kivo::Result<std::unique_ptr<PeerMediaTransport>> create(PeerTransportOptions options = {});
    ~PeerMediaTransport() override;

    bool is_networked() const override { return true; }
    std::optional<std::string> ticket() const override { return m_ticket; }
    bool connect(const std::string& ticket) override;
    void add_peer(const std::string& user) override;
    bool send(const MediaFrame& frame) override;
    std::vector<MediaFrame> poll() override;

    // Number of peers with a live outgoing queue.
    std::size_t connected_peers() const { return m_peer_queues.size(); }
    // Frames that arrived while the incoming queue was full, and were dropped
    // because `poll` had not made room in time.
    std::uint64_t dropped_incoming() const { return m_protocol->dropped_frames(); }

private:
    PeerMediaTransport() = default;

    std::string m_ticket;
    std::unique_ptr<kivo::p2p::Runtime> m_runtime;
    std::shared_ptr<kivo::p2p::Endpoint> m_endpoint;
    std::unique_ptr<kivo::p2p::Router> m_router;
    kivo::p2p::Receiver<IncomingFrame> m_incoming;
    std::shared_ptr<MediaProtocol> m_protocol;
    struct Peer {
        kivo::p2p::NodeId node;
        kivo::p2p::Sender<kivo::p2p::Bytes> queue;
    };
    // Keyed by ticket text.
    std::unordered_map<std::string, Peer> m_peer_queues;
    // Who may speak for whom on incoming connections.
    std::unordered_map<kivo::p2p::NodeId, std::string> m_user_of_node;
    std::optional<kivo::p2p::NodeId> m_last_connected;
};

}  // namespace chat
