#include "apps/chat/src/media/media_protocol.h"

#include <memory>

#include "apps/chat/src/media/record_reader.h"

namespace chat {
namespace {

using kivo::p2p::Bytes;
using kivo::p2p::RecvStream;
using kivo::p2p::TrySend;

// One incoming stream: pieces arrive, records are cut out and decoded.
struct IncomingStream : std::enable_shared_from_this<IncomingStream> {
    IncomingStream(kivo::p2p::NodeId peer, kivo::p2p::Sender<IncomingFrame> queue,
                   std::shared_ptr<std::atomic<std::uint64_t>> drops, RecvStream recv)
        : from(peer), incoming(std::move(queue)), dropped(std::move(drops)), stream(std::move(recv)) {}

    void read_more() {
        stream.read([self = shared_from_this()](kivo::Result<Bytes> piece) {
            if (!piece || piece->empty())
                return;  // read error or end of stream: the handler ends
            self->reader.feed(*piece);
            if (self->drain())
                self->read_more();
        });
    }

    // False once the handler must end.
    bool drain() {
        for (;;) {
            auto record = reader.next();
            if (!record)
                return false;  // "media frame too large: ..." abandons the stream
            if (!record->has_value())
                return true;
            auto frame = decode_media_frame(std::move(**record));
            if (!frame)
                continue;
            switch (incoming.try_send(IncomingFrame{from, std::move(*frame)})) {
            case TrySend::Sent:
                break;
            case TrySend::Full:
                dropped->fetch_add(1, std::memory_order_relaxed);
                break;
            case TrySend::Closed:
                return false;
            }
        }
    }

    kivo::p2p::NodeId from;
    kivo::p2p::Sender<IncomingFrame> incoming;
    std::shared_ptr<std::atomic<std::uint64_t>> dropped;
    RecvStream stream;
    RecordReader reader;
};

}  // namespace

void MediaProtocol::accept(kivo::p2p::Connection connection) {
    auto from = connection.remote_node_id();
    connection.accept_uni([from, queue = m_incoming, dropped = m_dropped](kivo::Result<RecvStream> stream) {
        if (!stream)
            return;
        std::make_shared<IncomingStream>(from, queue, dropped, std::move(*stream))->read_more();
    });
}

}  // namespace chat
