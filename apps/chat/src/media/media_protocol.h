#pragma once

// The router's handler for media connections: it reads length-prefixed
// frames from the one unidirectional stream a peer opens and offers each to
// the incoming queue without waiting. Runs on the transport's run time.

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
    explicit MediaProtocol(kivo::p2p::Sender<IncomingFrame> incoming) : m_incoming(std::move(incoming)) {}

    std::string_view name() const override { return "MediaProtocol"; }

    // Frames that do not decode are dropped; a full queue drops the frame; a
    // closed queue, an oversized record or any read error ends the handler.
    void accept(kivo::p2p::Connection connection) override;

private:
    kivo::p2p::Sender<IncomingFrame> m_incoming;
};

}  // namespace chat
