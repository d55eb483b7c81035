/*
 * The client end of the control socket, over a Unix stream socket. connect reports a missing or
 * refusing listener as no_instance. send_line writes a newline-terminated request in full.
 * read_line returns buffered complete lines first; otherwise it polls and feeds received bytes to
 * the LineReader until a line arrives or the deadline passes. ask_instance combines these into one
 * request with id 1, skipping lines until an answer carrying ok and a matching or null id arrives.
 */
#include "apps/chat/src/control/control_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <utility>

#include "apps/chat/src/control/protocol.h"

namespace chat::control {

namespace {

// Answers can be far longer than requests (a whole resource tree).
constexpr std::size_t max_answer_bytes = 256 << 20;

}  // namespace

kivo::Result<ControlClient, ConnectFailure> ControlClient::connect(const std::string& path) {
    auto failure = [](bool none, std::string message) {
        return kivo::Unexpected<ConnectFailure>(ConnectFailure{none, std::move(message)});
    };
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so a path as long as the field is refused; the
    // memcpy copies that NUL too.
    if (path.size() >= sizeof address.sun_path) return failure(false, "socket path is too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failure(false, std::string("cannot create a socket: ") + std::strerror(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        int const error = errno;
        ::close(fd);
        // ENOENT means there is no socket file and ECONNREFUSED means a file with no listener;
        // both count as no instance.
        bool const none = error == ENOENT || error == ECONNREFUSED;
        return failure(none, none ? std::string("no running kivo-chat instance for this data directory")
                                  : "cannot connect to " + path + ": " + std::strerror(error));
    }
    return ControlClient(fd);
}

ControlClient::ControlClient(int fd) : m_fd(fd), m_reader(max_answer_bytes) {}

ControlClient::ControlClient(ControlClient&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_reader(std::move(other.m_reader)),
      m_ready(std::move(other.m_ready)) {}

ControlClient::~ControlClient() {
    if (m_fd >= 0) ::close(m_fd);
}

kivo::Status ControlClient::send_line(std::string_view line) {
    std::string data(line);
    data.push_back('\n');
    std::size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error rather than a SIGPIPE. A partial
        // send continues from done.
        ssize_t const sent = ::send(m_fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return kivo::fail(std::string("cannot send the request: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(sent);
    }
    return {};
}

kivo::Result<std::optional<std::string>> ControlClient::read_line(int timeout_ms) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (!m_ready.empty()) {
            // Lines are handed out in arrival order. An oversized one becomes an error only when
            // its turn comes.
            Line line = std::move(m_ready.front());
            m_ready.erase(m_ready.begin());
            if (line.oversized) return kivo::fail("answer line too long");
            return std::optional<std::string>(std::move(line.text));
        }
        int wait = -1;
        // The deadline is fixed on entry, so all poll rounds share one budget. For example, with
        // 500 ms given and 300 spent, the next poll waits 200, and a passed deadline polls once
        // with 0.
        if (timeout_ms >= 0) {
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            wait = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
        }
        pollfd fd{m_fd, POLLIN, 0};
        int const ready = ::poll(&fd, 1, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return kivo::fail(std::string("cannot wait for the answer: ") + std::strerror(errno));
        }
        // A time-out is a result with no line, not an error, so callers can tell silence from a
        // closed connection.
        if (ready == 0) return std::optional<std::string>{};
        char buffer[64 * 1024];
        ssize_t const got = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (got == 0) return kivo::fail("the instance closed the connection");
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return kivo::fail(std::string("cannot read the answer: ") + std::strerror(errno));
        }
        // feed appends every line these bytes complete; a partial line stays in the reader for the
        // next round.
        m_reader.feed(std::string_view(buffer, static_cast<std::size_t>(got)), m_ready);
    }
}

kivo::Result<Json, ConnectFailure> ask_instance(const std::string& socket_path, Verb verb, Json params,
                                                int timeout_ms) {
    auto failure = [](std::string message) {
        return kivo::Unexpected<ConnectFailure>(ConnectFailure{false, std::move(message)});
    };
    auto client = ControlClient::connect(socket_path);
    if (!client) return kivo::Unexpected<ConnectFailure>(client.error());
    constexpr std::int64_t id = 1;
    kivo::Status sent = client->send_line(request_line(id, verb, std::move(params)));
    for (;;) {
        // A refused connection is closed after one line saying why, which
        // may come even when the request could not be sent.
        auto line = client->read_line(sent ? timeout_ms : 1000);
        if (!line) return failure(sent ? line.error().message : sent.error().message);
        if (!*line) return failure(sent ? "the instance did not answer" : sent.error().message);
        auto answer = parse_json(**line);
        // Lines that are not answers to this request, such as events or malformed text, are
        // skipped.
        if (!answer || !answer->is_object()) continue;
        auto ok = answer->find("ok");
        auto answered = answer->find("id");
        if (ok == answer->end() || answered == answer->end()) continue;
        // An answer with a null id is accepted as well as one carrying id 1.
        if (*answered != Json(id) && !answered->is_null()) continue;
        // On success the result field is returned, or null JSON when it is absent.
        if (ok->is_boolean() && ok->get<bool>()) return answer->value("result", Json());
        auto why = answer->find("error");
        return failure(why != answer->end() && why->is_string() ? why->get<std::string>()
                                                                : "the instance refused");
    }
}

}  // namespace chat::control
