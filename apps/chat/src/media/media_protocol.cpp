#include "apps/chat/src/media/media_protocol.h"

#include <memory>

#include "apps/chat/src/media/record_reader.h"

namespace chat {
namespace {

using kivo::p2p::Bytes;
using kivo::p2p::RecvStream;
using kivo::p2p::TrySend;

// A record with at least this much still missing is completed by an exact
// read into its own buffer rather than piece by piece.
constexpr std::size_t direct_read_bytes = 64 * 1024;

// One incoming stream: pieces arrive, records are cut out and decoded.
struct IncomingStream : std::enable_shared_from_this<IncomingStream> {
    IncomingStream(kivo::p2p::NodeId peer, kivo::p2p::Sender<IncomingFrame> queue,
                   std::shared_ptr<std::atomic<std::uint64_t>> drops, RecvStream recv)
        : from(peer), incoming(std::move(queue)), dropped(std::move(drops)), stream(std::move(recv)) {}

    void read_more() {
        // The rest of a large record is read straight into its buffer.
        if (auto partial = reader.take_partial(direct_read_bytes)) {
            stream.read_exact_onto(std::move(partial->head), partial->missing,
                                   [self = shared_from_this()](kivo::Result<Bytes> record) {
                                       if (!record) return;  // read error or early end: the handler ends
                                       if (self->offer(std::move(*record))) self->read_more();
                                   });
            return;
        }
        stream.read([self = shared_from_this()](kivo::Result<Bytes> piece) {
            if (!piece || piece->empty()) return;  // read error or end of stream: the handler ends
            self->reader.feed(*piece);
            if (self->drain()) self->read_more();
        });
    }

    // False once the handler must end.
    bool drain() {
        for (;;) {
            auto record = reader.next();
            if (!record) return false;  // "media frame too large: ..." abandons the stream
            if (!record->has_value()) return true;
            if (!offer(std::move(**record))) return false;
        }
    }

    // Decodes a record and offers the frame without waiting; false once the
    // handler must end.
    bool offer(Bytes record) {
        auto frame = decode_media_frame(std::move(record));
        if (!frame) return true;
        switch (incoming.try_send(IncomingFrame{from, std::move(*frame)})) {
            case TrySend::Sent:
                return true;
            case TrySend::Full:
                dropped->fetch_add(1, std::memory_order_relaxed);
                return true;
            case TrySend::Closed:
                return false;
        }
        return false;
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
        if (!stream) return;
        std::make_shared<IncomingStream>(from, queue, dropped, std::move(*stream))->read_more();
    });
}

}  // namespace chat
