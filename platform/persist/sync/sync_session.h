#pragma once

// One sync connection with one peer: a unidirectional stream each way,
// carrying framed messages (sync_wire.h). The session reads one frame at a
// time, checking its header against the type's limit before reading the
// body, and writes queued frames one batch at a time, so that neither side
// can make the other hold more than a bounded amount.
//
// Threads: a session lives on the sync service's run time, which has one
// worker thread; every method and callback runs there.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/p2p/endpoint.h"
#include "platform/persist/sync/sync_wire.h"

namespace kivo::sync {

// Queued outgoing bytes beyond this end the session: the peer is not
// reading, and we will not buffer for it without bound. The first sync of
// a large workspace is queued whole, so the bound sits above it.
inline constexpr std::size_t max_queued_bytes = 96 * 1024 * 1024;

class Session : public std::enable_shared_from_this<Session> {
public:
    struct Hooks {
        // A decoded message. Return false to stop reading for now (resume
        // with `resume_reading`).
        std::function<bool(Session&, Message)> on_message;
        // The session ended; `reason` is empty for an orderly close.
        std::function<void(Session&, const std::string& reason)> on_closed;
        // A batch of writes went out (the queue has room again).
        std::function<void(Session&)> on_writable;
    };

    Session(asio::io_context& context, std::uint64_t id, p2p::Connection connection, bool dialled,
            Hooks hooks);

    std::uint64_t id() const { return m_id; }
    const p2p::NodeId& peer() const { return m_peer; }
    bool dialled() const { return m_dialled; }
    bool closed() const { return m_closed; }
    // When the session was opened (its connection's handshake had completed).
    std::chrono::steady_clock::time_point opened_at() const { return m_opened_at; }
    std::size_t queued_bytes() const { return m_queued_bytes; }

    // Opens our stream and waits for theirs.
    void start();
    // Queues one frame; ends the session when the queue passes its bound.
    void send(Bytes frame);
    void resume_reading();
    // Ends the session: `reason` is logged by the owner; with `tell_peer`
    // a Refused message carrying it goes out first.
    void close(const std::string& reason, bool tell_peer = false);

private:
    void read_header();
    void read_body(FrameHeader header);
    void deliver(Message message);
    void flush();
    void finish(const std::string& reason);

    asio::io_context& m_context;
    std::uint64_t m_id;
    p2p::Connection m_connection;
    p2p::NodeId m_peer;
    bool m_dialled;
    std::chrono::steady_clock::time_point m_opened_at = std::chrono::steady_clock::now();
    Hooks m_hooks;

    std::optional<p2p::SendStream> m_send;
    std::optional<p2p::RecvStream> m_recv;
    std::deque<Bytes> m_queue;
    std::size_t m_queued_bytes = 0;
    bool m_writing = false;
    bool m_reading_paused = false;
    bool m_read_pending = false;
    bool m_closed = false;
};

}  // namespace kivo::sync
