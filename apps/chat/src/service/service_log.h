#pragma once

// The plain line format of the window-less commands on stderr:
//   2026-12-15T18:00:00Z kivo-chat: sync: peer 1a2b3c4d5e6f joined with an invitation

#include <string>

namespace chat::service {

// Writes one line, whole, from any thread.
void log_line(const std::string& text);

}  // namespace chat::service
