#pragma once

// The router's handler for media connections: it reads length-prefixed
// frames from the one unidirectional stream a peer opens and offers each to
// the incoming queue without waiting. Runs on the transport's run time.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "apps/chat/src/media/media_frame.h"
#include "platform/p2p/channel.h"
#include "platform/p2p/router.h"

namespace chat {

// A decoded frame and the node that sent it over an authenticated connection.
struct IncomingFrame {
    kivo::p2p::NodeId from;
    MediaFrame frame;
};

class MediaProtocol final : public kivo::p2p::ProtocolHandler {
public:
    explicit MediaProtocol(kivo::p2p::Sender<IncomingFrame> incoming)
        : m_incoming(std::move(incoming)), m_dropped(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

    std::string_view name() const override { return "MediaProtocol"; }

    // Frames that do not decode are dropped; a full queue drops the frame; a
    // closed queue, an oversized record or any read error ends the handler.
    void accept(kivo::p2p::Connection connection) override;

    // Frames that arrived whole but found the incoming queue full. Any thread.
    std::uint64_t dropped_frames() const { return m_dropped->load(std::memory_order_relaxed); }

private:
    kivo::p2p::Sender<IncomingFrame> m_incoming;
    std::shared_ptr<std::atomic<std::uint64_t>> m_dropped;
};

}  // namespace chat
