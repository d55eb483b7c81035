/*
 * Drives one peer connection: start opens our outgoing stream and accepts the peer's, then reads
 * loop through header, body and deliver back to header until a hook pauses them or the session
 * ends. Outgoing frames wait in a deque sent in batches, the answer to each batch's last write
 * starting the next. Every asynchronous callback holds a shared_ptr to the session and first
 * checks m_closed; finish marks the session closed and calls on_closed at most once.
 */
#include "platform/persist/sync/sync_session.h"

#include <asio/steady_timer.hpp>
#include <chrono>

namespace kivo::sync {
namespace {

// How much of the queue goes to the stream in one batch of writes; the
// answer to the batch's last write paces the next batch.
constexpr std::size_t kWriteBatchBytes = 1024 * 1024;

}  // namespace

Session::Session(asio::io_context& context, std::uint64_t id, p2p::Connection connection, bool dialled,
                 Hooks hooks)
    : m_context(context),
      m_id(id),
      m_connection(std::move(connection)),
      m_peer(m_connection.remote_node_id()),
      m_dialled(dialled),
      m_hooks(std::move(hooks)) {}

void Session::start() {
    // Each callback captures this shared pointer, keeping the session alive until its pending
    // stream operations answer.
    auto self = shared_from_this();
    m_connection.on_closed([self](Error error) { self->finish("connection closed: " + error.message); });
    m_connection.open_uni([self](Result<p2p::SendStream> stream) {
        if (self->m_closed) return;
        if (!stream) return self->finish("cannot open a stream: " + stream.error().message);
        self->m_send = std::move(*stream);
        self->flush();
    });
    m_connection.accept_uni([self](Result<p2p::RecvStream> stream) {
        if (self->m_closed) return;
        if (!stream) return self->finish("no stream from the peer: " + stream.error().message);
        self->m_recv = std::move(*stream);
        self->read_header();
    });
}

void Session::send(Bytes frame) {
    if (m_closed) return;
    m_queued_bytes += frame.size();
    m_queue.push_back(std::move(frame));
    // The frame is counted before the bound is checked, so the frame that takes the total past
    // max_queued_bytes ends the session, without a Refused to the peer.
    if (m_queued_bytes > max_queued_bytes) return close("peer is too slow: outgoing queue is full");
    flush();
}

void Session::flush() {
    if (m_closed || m_writing || !m_send || m_queue.empty()) return;
    std::size_t batch = 0;
    m_writing = true;
    // A batch always takes at least one frame, however large; with 400 KiB frames the running
    // totals are 400, 800 and 1200 KiB, so the third frame is the batch's last.
    while (!m_queue.empty() && batch < kWriteBatchBytes) {
        Bytes frame = std::move(m_queue.front());
        m_queue.pop_front();
        m_queued_bytes -= frame.size();
        batch += frame.size();
        bool last = m_queue.empty() || batch >= kWriteBatchBytes;
        if (!last) {
            // Only the last write's answer is awaited; m_writing stays set until then, so a second
            // flush cannot interleave with this batch.
            m_send->write(std::move(frame), [](Status) {});
            continue;
        }
        m_send->write(std::move(frame), [self = shared_from_this()](Status status) {
            self->m_writing = false;
            if (self->m_closed) return;
            if (!status) return self->finish("write failed: " + status.error().message);
            self->flush();
            if (self->m_hooks.on_writable) self->m_hooks.on_writable(*self);
        });
    }
}

void Session::read_header() {
    if (m_closed || !m_recv) return;
    if (m_reading_paused) return;
    // Marks a read in flight so resume_reading does not start a second one.
    m_read_pending = true;
    m_recv->read_exact(frame_header_size, [self = shared_from_this()](Result<p2p::Bytes> bytes) {
        self->m_read_pending = false;
        if (self->m_closed) return;
        if (!bytes) return self->finish("peer went away: " + bytes.error().message);
        auto header = decode_header(std::span<const std::uint8_t, frame_header_size>(bytes->data(), 5));
        // A bad header ends the session with a Refused message before any body is read.
        if (!header) return self->close(header.error().message, true);
        self->read_body(*header);
    });
}

void Session::read_body(FrameHeader header) {
    if (header.payload_size == 0) {
        auto message = decode_payload(header.type, {});
        if (!message) return close(message.error().message, true);
        return deliver(std::move(*message));
    }
    m_read_pending = true;
    m_recv->read_exact(header.payload_size, [self = shared_from_this(), header](Result<p2p::Bytes> bytes) {
        self->m_read_pending = false;
        if (self->m_closed) return;
        if (!bytes) return self->finish("peer went away: " + bytes.error().message);
        auto message = decode_payload(header.type, *bytes);
        if (!message) return self->close(message.error().message, true);
        self->deliver(std::move(*message));
    });
}

void Session::deliver(Message message) {
    bool go_on = m_hooks.on_message(*this, std::move(message));
    // The hook may have closed the session, and then reading stops.
    if (m_closed) return;
    if (!go_on) {
        m_reading_paused = true;
        return;
    }
    read_header();
}

void Session::resume_reading() {
    if (!m_reading_paused || m_closed) return;
    m_reading_paused = false;
    if (!m_read_pending) read_header();
}

void Session::close(const std::string& reason, bool tell_peer) {
    if (m_closed) return;
    // Without a send stream the refusal cannot go out, so the plain close below runs; the reason
    // is cut to 1000 characters, within the 1024-byte limit a Refused reason is decoded with.
    if (tell_peer && m_send) {
        // The refusal goes out ahead of anything still queued; the stream is
        // finished so that the peer reads it before the connection closes.
        m_send->write(encode_message(Refused{reason.substr(0, 1000)}), [](Status) {});
        m_send->finish();
        m_closed = true;
        m_queue.clear();
        m_queued_bytes = 0;
        if (m_hooks.on_closed) m_hooks.on_closed(*this, reason);
        // The peer ends the connection on reading the refusal; one that does
        // not is cut off shortly after.
        auto timer = std::make_shared<asio::steady_timer>(m_context, std::chrono::seconds(2));
        // The lambda holds the timer and a copy of the connection until the two seconds pass; the
        // wait's error code is ignored, so the connection is closed even if the wait is cancelled.
        timer->async_wait([timer, conn = m_connection](const asio::error_code&) { conn.close(); });
        return;
    }
    // finish runs before the connection closes, so the connection's own on_closed callback, which
    // also calls finish, finds the session already closed and reports nothing twice.
    finish(reason.empty() ? std::string("closed") : reason);
    m_connection.close();
}

void Session::finish(const std::string& reason) {
    if (m_closed) return;
    m_closed = true;
    m_queue.clear();
    m_queued_bytes = 0;
    if (m_hooks.on_closed) m_hooks.on_closed(*this, reason);
}

}  // namespace kivo::sync
