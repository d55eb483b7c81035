/*
 * Runs the control socket: one thread polls the listening Unix socket, an eventfd and every
 * accepted connection, cuts received bytes into parsed requests and pushes them into a bounded
 * channel toward the UI thread. The UI thread's drain pulls them, runs each through the executor,
 * and pushes answer lines into a second bounded channel, along with change events while a
 * subscription is live. It then writes to the eventfd so the socket thread routes those lines into
 * per-connection output buffers and flushes them. Connection ids travel with every request and
 * answer, and id 0 marks an event meant for every subscriber. Whether anyone still listens is
 * known from two counters: the UI thread counts subscriptions it answered, and the socket thread
 * atomically counts those that ended.
 */
#include "apps/chat/src/control/control_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "apps/chat/src/control/line_reader.h"
#include "apps/chat/src/control/socket_place.h"

namespace chat::control {

namespace {

// Each recv reads at most this much into a stack buffer; poll is level-triggered, so a longer
// burst keeps the socket readable and the rest is read in later rounds.
constexpr std::size_t read_chunk = 64 * 1024;

// The length check counts the terminating NUL, which the copy includes (size()+1), so a path that
// fills sun_path exactly is refused.
kivo::Result<sockaddr_un> address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return kivo::fail("socket path is too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// True when something accepts connections at `path`.
bool someone_listens(const sockaddr_un& address) {
    // Probes with a throwaway blocking socket: a refused or missing socket means no listener,
    // which lets start treat the file as stale and remove it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool const answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answered;
}

// A name without a slash, or one directly under the root, yields "/"; for example "/tmp/k/s.sock"
// gives "/tmp/k" and "/s.sock" gives "/".
std::string folder_of(const std::string& path) {
    auto const slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

// Everything the socket thread owns. Nothing here is touched by the UI thread.
struct ControlServer::Loop {
    // output holds answer bytes the kernel has not taken yet; subscription is set to the subscribe
    // request's id once a subscribe was answered here, marking the connection as an event
    // receiver.
    struct Connection {
        int fd = -1;
        LineReader reader;
        std::string output;
        std::optional<std::string> subscription;
    };

    ControlServer& server;
    kivo::p2p::Sender<InboundRequest> requests;
    kivo::p2p::Receiver<OutboundLine> answers;
    // next_connection only grows, so ids are never reused and a late answer for a closed
    // connection cannot reach a newer one.
    std::map<std::uint64_t, Connection> connections;
    std::uint64_t next_connection = 1;

    void run();
    void accept_all();
    // False when the connection is to be closed.
    bool read_from(std::uint64_t id, Connection& c, bool& woke);
    bool flush(Connection& c);
    void route_answers();
    void close(std::uint64_t id);
};

// The poll set is rebuilt every round: slot 0 is the listener, slot 1 the eventfd, then one slot
// per connection in the same order as ids, so fds[i + 2] belongs to ids[i].
void ControlServer::Loop::run() {
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    while (!server.m_stop.load()) {
        fds.clear();
        ids.clear();
        fds.push_back({server.m_listen_fd, POLLIN, 0});
        fds.push_back({server.m_wake_fd, POLLIN, 0});
        for (auto& [id, c] : connections) {
            short events = POLLIN;
            // POLLOUT is asked for only while output is pending; otherwise a writable idle socket
            // would wake poll at once and spin the thread.
            if (!c.output.empty()) events |= POLLOUT;
            fds.push_back({c.fd, events, 0});
            ids.push_back(id);
        }
        // The infinite timeout means only activity on some descriptor ends the wait, which is why
        // the destructor writes to the eventfd after setting m_stop; any failure other than EINTR
        // ends the thread.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Reading the eventfd resets its counter so the next poll blocks again; the count itself
        // is not needed because the channel is emptied regardless.
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            (void)!::read(server.m_wake_fd, &count, sizeof count);
        }
        // Answers are routed before connections are served so the flush below sends them in this
        // same round.
        route_answers();
        bool woke = false;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            auto it = connections.find(ids[i]);
            if (it == connections.end()) continue;
            short const revents = fds[i + 2].revents;
            bool keep = true;
            // POLLHUP and POLLERR also go through read_from, where recv returns 0 or fails and the
            // connection is closed.
            if (revents & (POLLIN | POLLHUP | POLLERR)) keep = read_from(ids[i], it->second, woke);
            if (keep) keep = flush(it->second);
            // Output still above max_output after a flush means the peer is not reading, so it is
            // dropped rather than allowed to grow the buffer without end.
            if (keep && it->second.output.size() > server.m_options.max_output)
                keep = false;  // a slow reader
            if (!keep) close(ids[i]);
        }
        // Accepting after serving means new connections enter the poll set in the next round.
        if (fds[0].revents & POLLIN) accept_all();
        // The UI is woken at most once per round, however many requests were queued in it.
        if (woke) server.m_wake_ui();
    }
}

void ControlServer::Loop::accept_all() {
    for (;;) {
        // The listening socket is non-blocking, so accept4 fails once the backlog is empty and the
        // loop ends; accepted sockets are non-blocking too, so recv and send never stall this
        // thread.
        int fd = ::accept4(server.m_listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        auto peer = server.m_options.credentials(fd);
        kivo::Status allowed = kivo::Status{};
        if (peer)
            allowed = check_peer(*peer, server.m_options.own_uid);
        else
            allowed = kivo::fail(peer.error().message);
        // The connection limit is checked only for peers that passed the identity check, so the
        // refusal names the first reason found.
        if (allowed && connections.size() >= server.m_options.max_connections)
            allowed = kivo::fail("too many control connections");
        if (!allowed) {
            // Say why once, without waiting for the peer to read it.
            std::string const line = error_line(nullptr, allowed.error().message) + "\n";
            (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            continue;
        }
        // Every connection gets its own LineReader capped at max_line bytes.
        connections.emplace(next_connection++, Connection{fd, LineReader(server.m_options.max_line), {}, {}});
    }
}

// One recv per readiness; 0 means the peer closed its side, and a would-block or interrupted call
// keeps the connection.
bool ControlServer::Loop::read_from(std::uint64_t id, Connection& c, bool& woke) {
    char buffer[read_chunk];
    ssize_t const got = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (got == 0) return false;
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    std::vector<Line> lines;
    // feed hands back every complete line and keeps a partial one inside the reader for the next
    // call.
    c.reader.feed(std::string_view(buffer, static_cast<std::size_t>(got)), lines);
    for (Line& line : lines) {
        // An oversized line is answered with a null id because its id was never parsed.
        if (line.oversized) {
            c.output += error_line(nullptr, "request line longer than " + std::to_string(c.reader.limit()) +
                                                " bytes") +
                        "\n";
            continue;
        }
        auto request = parse_request(line.text);
        if (!request) {
            c.output += error_line(request.error().id, request.error().message) + "\n";
            continue;
        }
        // The id is copied before the request is moved into the channel so a busy answer can still
        // name it.
        Json const request_id = request->id;
        switch (requests.try_send(InboundRequest{id, std::move(*request)})) {
            case kivo::p2p::TrySend::Sent:
                woke = true;
                break;
            // With request_queue requests already waiting, the request is refused with a busy
            // error instead of blocking the socket thread.
            case kivo::p2p::TrySend::Full:
                c.output += error_line(request_id, "the instance is busy; try again") + "\n";
                break;
            // The receiving side is gone, so the connection is closed.
            case kivo::p2p::TrySend::Closed:
                return false;
        }
    }
    return true;
}

// Sends until the kernel buffer fills; a partial send erases only the bytes taken. MSG_NOSIGNAL
// makes a vanished peer an error return instead of SIGPIPE, and that error closes the connection.
bool ControlServer::Loop::flush(Connection& c) {
    while (!c.output.empty()) {
        ssize_t const sent = ::send(c.fd, c.output.data(), c.output.size(), MSG_NOSIGNAL);
        if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        c.output.erase(0, static_cast<std::size_t>(sent));
    }
    return true;
}

void ControlServer::Loop::route_answers() {
    while (auto answer = answers.try_receive()) {
        if (answer->connection == 0) {
            // An event is wrapped for each subscriber with that subscriber's own subscription id.
            for (auto& [id, c] : connections)
                if (c.subscription) c.output += event_line(*c.subscription, answer->line) + "\n";
            continue;
        }
        auto it = connections.find(answer->connection);
        // The connection closed before its answer arrived; a subscribe answer was already counted
        // by the UI thread, so it is counted as ended here to keep the two counters balanced.
        if (it == connections.end()) {
            if (answer->subscription) server.m_subscriptions_ended.fetch_add(1);
            continue;
        }
        it->second.output += answer->line + "\n";
        if (answer->subscription) {
            // A second subscribe on one connection replaces the first, and the replaced one counts
            // as ended, so a connection is counted once.
            if (it->second.subscription) server.m_subscriptions_ended.fetch_add(1);
            it->second.subscription = std::move(answer->subscription);
        }
    }
}

void ControlServer::Loop::close(std::uint64_t id) {
    auto it = connections.find(id);
    if (it == connections.end()) return;
    if (it->second.subscription) server.m_subscriptions_ended.fetch_add(1);
    ::close(it->second.fd);
    connections.erase(it);
}

kivo::Result<std::unique_ptr<ControlServer>> ControlServer::start(std::string path, Waker wake_ui,
                                                                  ServerOptions options) {
    // Order matters: validate the address, prepare the folder, refuse when a live instance
    // answers, and only then unlink the file, so a running instance's socket is never removed.
    auto address = address_of(path);
    if (!address) return kivo::fail(address.error().message);
    if (auto ready = prepare_socket_folder(folder_of(path)); !ready) return kivo::fail(ready.error().message);
    if (someone_listens(*address)) return kivo::fail("another instance already listens at " + path);
    ::unlink(path.c_str());  // a socket left behind by an instance that died

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return kivo::fail(std::string("cannot create the control socket: ") + std::strerror(errno));
    // errno is read before close so the message names the call that failed.
    auto fail_with = [&](std::string what) {
        std::string message = what + ": " + std::strerror(errno);
        ::close(fd);
        return kivo::fail(std::move(message));
    };
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return fail_with("cannot bind " + path);
    // The folder already keeps others out; the mode says the same on the socket itself.
    if (::chmod(path.c_str(), 0600) != 0) return fail_with("cannot restrict " + path);
    // Backlog of 16 pending connections.
    if (::listen(fd, 16) != 0) return fail_with("cannot listen at " + path);
    // Non-blocking so neither the UI thread's notify nor the loop's read can block on it.
    int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) return fail_with("cannot create an eventfd");

    std::unique_ptr<ControlServer> server(
        new ControlServer(std::move(path), fd, wake, std::move(wake_ui), std::move(options)));
    return server;
}

ControlServer::ControlServer(std::string path, int listen_fd, int wake_fd, Waker wake_ui,
                             ServerOptions options)
    : m_path(std::move(path)),
      m_listen_fd(listen_fd),
      m_wake_fd(wake_fd),
      m_wake_ui(std::move(wake_ui)),
      m_options(std::move(options)) {
    // Both channels exist before the thread starts, so the loop finds its sender and receiver in
    // place; the thread is started last.
    auto [request_tx, request_rx] = kivo::p2p::make_channel<InboundRequest>(m_options.request_queue);
    auto [answer_tx, answer_rx] = kivo::p2p::make_channel<OutboundLine>(m_options.answer_queue);
    m_requests = std::move(request_rx);
    m_answers = std::move(answer_tx);
    m_loop = std::make_unique<Loop>(Loop{*this, std::move(request_tx), std::move(answer_rx), {}, 1});
    m_thread = std::thread([this] { m_loop->run(); });
}

// m_stop is set before the notify so the woken poll sees it; joining before closing descriptors
// keeps the thread from using a closed one.
ControlServer::~ControlServer() {
    m_stop.store(true);
    notify_socket_thread();
    if (m_thread.joinable()) m_thread.join();
    for (auto& [id, c] : m_loop->connections) ::close(c.fd);
    ::close(m_listen_fd);
    ::close(m_wake_fd);
    ::unlink(m_path.c_str());
}

// Adds 1 to the eventfd counter; a failed write is ignored, since a counter that cannot grow
// already keeps poll woken.
void ControlServer::notify_socket_thread() {
    std::uint64_t const one = 1;
    (void)!::write(m_wake_fd, &one, sizeof one);
}

// Takes at most requests_per_drain requests or runs until drain_budget passes. Because the limit
// check comes before receiving, hitting it sets more even when the queue is then empty: with a
// limit of 3 and five waiting, the first drain executes 3 with more true and the second executes 2
// and stops on the empty queue with more false.
DrainReport ControlServer::drain(const RequestExecutor& executor, Document& doc) {
    DrainReport report;
    bool sent = false;
    auto const deadline = std::chrono::steady_clock::now() + m_options.drain_budget;
    for (;; ++report.executed) {
        if (report.executed == m_options.requests_per_drain || std::chrono::steady_clock::now() >= deadline) {
            report.more = true;
            break;
        }
        auto inbound = m_requests.try_receive();
        if (!inbound) break;
        auto const& request = inbound->request;
        auto result = executor.execute(request);
        // Only successful requests whose verb may_change accepts mark the drain as changing
        // something; a refused write leaves it false.
        report.changed |= result.has_value() && may_change(request.verb);
        OutboundLine out{
            inbound->connection,
            result ? answer_line(request.id, *result) : error_line(request.id, result.error().message),
            std::nullopt};
        // A successful subscribe carries its id so the socket thread marks the connection as
        // subscribed, and it is counted as answered here.
        if (result && request.verb == Verb::Subscribe) {
            out.subscription = dump_json(request.id);
            ++m_subscriptions_answered;
        }
        // Full only when the socket thread has stalled for many frames; the
        // answer is then lost rather than the frame held up.
        sent |= m_answers.try_send(std::move(out)) == kivo::p2p::TrySend::Sent;
    }
    if (report.more) m_wake_ui();  // more may wait: come back after the frame

    // The tracker is built lazily from the document on the first drain.
    if (!m_tracker) m_tracker.emplace(doc);
    // More answered than ended means at least one subscription is live; only then are the changed
    // names taken and sent as a JSON array to connection 0.
    if (m_subscriptions_answered > m_subscriptions_ended.load()) {
        auto names = m_tracker->take(doc);
        if (!names.empty()) {
            Json list = Json::array();
            for (auto& name : names) list.push_back(std::move(name));
            sent |= m_answers.try_send(OutboundLine{0, dump_json(list), std::nullopt}) ==
                    kivo::p2p::TrySend::Sent;
        }
    } else {
        m_tracker->skip(doc);
    }
    // The socket thread is rung only when some line actually entered the answer channel.
    if (sent) notify_socket_thread();
    return report;
}

}  // namespace chat::control
