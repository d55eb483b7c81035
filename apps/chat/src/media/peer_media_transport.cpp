#include "apps/chat/src/media/peer_media_transport.h"

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "apps/chat/src/media/record_reader.h"
#include "platform/p2p/oneshot.h"

namespace chat {
namespace {

using kivo::p2p::Bytes;
using kivo::p2p::Connection;
using kivo::p2p::Receiver;
using kivo::p2p::SendStream;

constexpr std::chrono::seconds shutdown_wait{2};
// How much a connection task takes from its queue for one batch of writes.
constexpr std::size_t batch_limit_bytes = 256 * 1024;

// The connection task of one peer: dial, open one stream, then write every
// record taken from the peer's queue (a frame already length-prefixed by
// `send`) until the queue closes. Any failure closes the queue, so the sender forgets the peer.
class PeerLink : public std::enable_shared_from_this<PeerLink> {
public:
    PeerLink(asio::io_context& context, Receiver<Bytes> queue)
        : m_strand(asio::make_strand(context)), m_queue(std::move(queue)) {}

    // Wraps a handler so it runs on this link's strand with the link alive.
    template <typename F>
    auto on_strand(F fn, std::shared_ptr<PeerLink> self) {
        return [fn, self](auto result) {
            asio::post(self->m_strand,
                       [fn, self, result = std::move(result)]() mutable { fn(self, std::move(result)); });
        };
    }

    void start(kivo::p2p::Endpoint& endpoint, kivo::p2p::EndpointAddr peer) {
        endpoint.connect(
            std::move(peer), media_alpn,
            on_strand(
                [](auto self, kivo::Result<Connection> conn) {
                    if (!conn) return self->stop();
                    conn->on_closed(self->on_strand([](auto link, kivo::Error) { link->stop(); }, self));
                    conn->open_uni(self->on_strand(
                        [](auto link, kivo::Result<SendStream> stream) {
                            if (!stream) return link->stop();
                            link->m_stream = std::move(*stream);
                            link->pump();
                        },
                        self));
                },
                shared_from_this()));
    }

private:
    void pump() {
        if (m_stopped || m_writing || !m_stream) return;
        // Everything queued, up to a batch, is written back to back so that
        // the connection packs small records together into each datagram;
        // the answer to the batch's last write paces the next batch.
        std::vector<Bytes> batch;
        std::size_t batch_bytes = 0;
        while (batch_bytes < batch_limit_bytes) {
            auto record = m_queue.try_receive();
            if (!record) break;
            batch_bytes += record->size();
            batch.push_back(std::move(*record));
        }
        if (!batch.empty()) {
            m_writing = true;
            for (std::size_t i = 0; i + 1 < batch.size(); ++i)
                m_stream->write(std::move(batch[i]), [](kivo::Status) {});
            m_stream->write(std::move(batch.back()), on_strand(
                                                         [](auto self, kivo::Status status) {
                                                             self->m_writing = false;
                                                             if (!status) return self->stop();
                                                             self->pump();
                                                         },
                                                         shared_from_this()));
            return;
        }
        if (m_queue.is_closed()) {
            m_stream->finish();
            m_stopped = true;
            return;
        }
        m_queue.set_waker([weak = weak_from_this()] {
            if (auto self = weak.lock()) asio::post(self->m_strand, [self] { self->pump(); });
        });
    }

    void stop() {
        m_stopped = true;
        m_queue.close();
        m_stream.reset();
    }

    asio::strand<asio::io_context::executor_type> m_strand;
    Receiver<Bytes> m_queue;
    std::optional<SendStream> m_stream;
    bool m_writing = false;
    bool m_stopped = false;
};

}  // namespace

kivo::Result<std::unique_ptr<PeerMediaTransport>> PeerMediaTransport::create(PeerTransportOptions options) {
    auto runtime = kivo::p2p::Runtime::create(2);
    if (!runtime) return kivo::fail(runtime.error().message);
    std::unique_ptr<PeerMediaTransport> transport(new PeerMediaTransport());
    transport->m_runtime = std::move(*runtime);

    auto [incoming_tx, incoming_rx] = kivo::p2p::make_channel<IncomingFrame>(media_queue_capacity);
    transport->m_incoming = std::move(incoming_rx);
    auto protocol = std::make_shared<MediaProtocol>(std::move(incoming_tx));
    transport->m_protocol = protocol;

    // Bind on the run time and wait (bounded) for the answer.
    auto [bound_tx, bound_rx] = kivo::p2p::make_oneshot<kivo::Result<std::shared_ptr<kivo::p2p::Endpoint>>>();
    auto& context = transport->m_runtime->context();
    asio::post(context, [&context, options, tx = std::make_shared<decltype(bound_tx)>(std::move(bound_tx))] {
        kivo::p2p::EndpointConfig config;
        config.bind_address = options.bind_address;
        config.handshake_timeout = options.handshake_timeout;
        config.idle_timeout = options.idle_timeout;
        config.keep_alive = options.keep_alive;
        // Nobody may connect until `add_peer` names an expected peer.
        config.accept_filter = [](const kivo::p2p::NodeId&) { return false; };
        tx->send(kivo::p2p::Endpoint::bind(context, std::move(config)));
    });
    auto bound = bound_rx.wait_for(options.bind_wait);
    if (!bound) return kivo::fail("endpoint did not bind in time");
    if (!*bound) return kivo::fail(bound->error().message);
    transport->m_endpoint = std::move(**bound);

    transport->m_router = std::make_unique<kivo::p2p::Router>(transport->m_endpoint);
    transport->m_router->accept(media_alpn, std::move(protocol)).spawn();
    transport->m_ticket = kivo::p2p::to_json(transport->m_endpoint->addr());
    return transport;
}

PeerMediaTransport::~PeerMediaTransport() {
    // Closing every peer queue lets each connection task finish its stream.
    m_peer_queues.clear();
    m_incoming.close();
    if (m_router) {
        auto [done_tx, done_rx] = kivo::p2p::make_oneshot<bool>();
        m_router->shutdown(
            [tx = std::make_shared<decltype(done_tx)>(std::move(done_tx))] { tx->send(true); });
        done_rx.wait_for(shutdown_wait);
    }
    if (m_runtime) m_runtime->shutdown();
    m_router.reset();
    m_endpoint.reset();
}

bool PeerMediaTransport::connect(const std::string& ticket) {
    m_last_connected.reset();
    if (ticket == m_ticket) return false;
    if (auto known = m_peer_queues.find(ticket); known != m_peer_queues.end()) {
        m_last_connected = known->second.node;
        return true;
    }
    auto addr = kivo::p2p::parse_endpoint_addr(ticket);
    if (!addr) return false;
    m_last_connected = addr->node_id;

    auto [tx, rx] = kivo::p2p::make_channel<Bytes>(media_queue_capacity);
    auto link = std::make_shared<PeerLink>(m_runtime->context(), std::move(rx));
    Peer peer{addr->node_id, std::move(tx)};
    link->start(*m_endpoint, std::move(*addr));
    m_peer_queues.emplace(ticket, std::move(peer));
    return true;
}

void PeerMediaTransport::add_peer(const std::string& user) {
    MediaTransport::add_peer(user);
    if (m_last_connected) {
        m_user_of_node[*m_last_connected] = user;
        // Only expected peers get past the endpoint's accept, before any of
        // their frames is read.
        std::vector<kivo::p2p::NodeId> expected;
        for (const auto& [node, owner] : m_user_of_node) expected.push_back(node);
        m_endpoint->allow_only(std::move(expected));
    }
    m_last_connected.reset();
}

bool PeerMediaTransport::send(const MediaFrame& frame) {
    auto record = encode_media_record(frame);
    if (!record) return false;
    bool accepted = false;
    for (auto it = m_peer_queues.begin(); it != m_peer_queues.end();) {
        auto next = std::next(it);
        // Each peer's stream keeps its record until acknowledged; the last
        // peer takes the encoded buffer itself instead of a copy.
        Bytes own = next == m_peer_queues.end() ? std::move(*record) : *record;
        switch (it->second.queue.try_send(std::move(own))) {
            case kivo::p2p::TrySend::Sent:
                accepted = true;
                break;
            case kivo::p2p::TrySend::Full:
                break;
            case kivo::p2p::TrySend::Closed:
                m_peer_queues.erase(it);
                break;
        }
        it = next;
    }
    return accepted;
}

std::vector<MediaFrame> PeerMediaTransport::poll() {
    std::vector<MediaFrame> out;
    for (std::size_t i = 0; i < max_polled_frames; ++i) {
        auto incoming = m_incoming.try_receive();
        if (!incoming) break;
        auto owner = m_user_of_node.find(incoming->from);
        if (owner == m_user_of_node.end() || owner->second != incoming->frame.sender) continue;
        out.push_back(std::move(incoming->frame));
    }
    return out;
}

}  // namespace chat
