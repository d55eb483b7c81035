#pragma once

// The client end of the control socket: one connection, request lines out,
// answer and event lines in.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/src/control/line_reader.h"
#include "apps/chat/src/control/protocol.h"
#include "platform/base/result.h"

namespace chat::control {

struct ConnectFailure {
    bool no_instance = false;  // nothing listens at the path
    std::string message;
};

class ControlClient {
public:
    static kivo::Result<ControlClient, ConnectFailure> connect(const std::string& path);

    ControlClient(ControlClient&& other) noexcept;
    ControlClient& operator=(ControlClient&&) = delete;
    ControlClient(const ControlClient&) = delete;
    ~ControlClient();

    kivo::Status send_line(std::string_view line);
    // The next line, waiting at most `timeout_ms` (negative: for ever);
    // nothing on time-out, an error when the instance closed the connection.
    kivo::Result<std::optional<std::string>> read_line(int timeout_ms);

private:
    explicit ControlClient(int fd);

    int m_fd = -1;
    LineReader m_reader;
    std::vector<Line> m_ready;
};

// One request to the instance listening at `socket_path`, waiting at most
// `timeout_ms` for the answer: its result, or why there is none
// (`no_instance` when nothing listens there, so the caller may do the work
// itself).
kivo::Result<Json, ConnectFailure> ask_instance(const std::string& socket_path, Verb verb, Json params,
                                                int timeout_ms);

}  // namespace chat::control
