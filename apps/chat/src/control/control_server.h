#pragma once

// The control socket of a running instance. A socket thread accepts
// connections from the same user only, cuts their bytes into request lines
// and parses them; well-formed requests cross to the UI thread through a
// bounded queue and wake it. The UI thread executes them in `drain`, called
// at the top of its per-frame update, and sends the answers back through a
// second bounded queue. Neither thread ever waits for the other.
//
// Malformed, unknown and oversized requests are answered by the socket
// thread; the connection stays usable. A client that stops reading while
// its answers pile up past a limit is dropped; the others go on.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "apps/chat/src/control/change_tracker.h"
#include "apps/chat/src/control/peer_check.h"
#include "apps/chat/src/control/protocol.h"
#include "apps/chat/src/control/request_executor.h"
#include "platform/p2p/channel.h"

namespace chat::control {

struct ServerOptions {
    std::size_t max_line = max_line_bytes;
    std::size_t max_connections = 32;
    std::size_t request_queue = 256;   // requests waiting for the UI thread
    std::size_t answer_queue = 4096;   // answers and events waiting for the socket thread
    std::size_t max_output = 8 << 20;  // bytes a client may leave unread before it is dropped
    // A drain takes whatever waits, up to the whole queue, so that a burst
    // is answered in one go and drawn once.
    std::size_t requests_per_drain = 256;
    // It stops taking requests after this long, so that a burst of writes is
    // spread over frames instead of stalling one.
    std::chrono::microseconds drain_budget{6000};
    // Who is connected; tests put a stranger's credential here.
    std::function<kivo::Result<PeerCredential>(int fd)> credentials = peer_credential;
    uid_t own_uid = ::getuid();
};

// What one drain did, for the frame loop to decide whether to draw.
struct DrainReport {
    std::size_t executed = 0;  // requests answered
    // A request that may change the document or the view (a write, an
    // operation, a raise) was carried out; reads, searches and refusals
    // change nothing on screen.
    bool changed = false;
    bool more = false;  // the limits stopped it with requests still waiting
};

struct InboundRequest {
    std::uint64_t connection = 0;
    Request request;
};

struct OutboundLine {
    std::uint64_t connection = 0;             // 0: a change event for every subscriber
    std::string line;                         // for an event: the JSON array of names
    std::optional<std::string> subscription;  // the subscribe request's id, as JSON
};

class ControlServer {
public:
    using Waker = std::function<void()>;

    // Listens at `path` (its folder is prepared, a stale socket replaced)
    // and starts the socket thread; `wake_ui` is called from that thread
    // whenever requests are waiting. Fails when another instance answers
    // at `path`.
    static kivo::Result<std::unique_ptr<ControlServer>> start(std::string path, Waker wake_ui,
                                                              ServerOptions options = {});
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // UI thread: executes waiting requests (a bounded number and time per
    // call; the UI is woken again when more wait), then, while anyone subscribed,
    // sends one event naming what changed in `doc` since the last call.
    DrainReport drain(const RequestExecutor& executor, Document& doc);

    const std::string& path() const { return m_path; }

private:
    struct Loop;

    ControlServer(std::string path, int listen_fd, int wake_fd, Waker wake_ui, ServerOptions options);
    void notify_socket_thread();

    std::string m_path;
    int m_listen_fd = -1;
    int m_wake_fd = -1;  // an eventfd: the UI thread's doorbell for the socket thread
    Waker m_wake_ui;
    ServerOptions m_options;
    std::atomic<bool> m_stop{false};
    // Subscriptions ended on the socket thread; the UI thread counts the
    // ones it answered, so it knows when someone listens without a lock.
    std::atomic<std::uint64_t> m_subscriptions_ended{0};

    // UI thread only.
    kivo::p2p::Receiver<InboundRequest> m_requests;
    kivo::p2p::Sender<OutboundLine> m_answers;
    std::uint64_t m_subscriptions_answered = 0;
    std::optional<ChangeTracker> m_tracker;

    std::unique_ptr<Loop> m_loop;  // the socket thread's own state
    std::thread m_thread;
};

}  // namespace chat::control
