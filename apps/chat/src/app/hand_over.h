#pragma once

// A second start of the window while one already runs for this data
// directory: instead of failing on the workspace lock, it asks the running
// window to come to the front and ends.

#include <string>

namespace chat::app {

enum class HandOver {
    Done,        // the running window took the request: this start ends
    NoInstance,  // nothing answers at the socket: start the window
    Failed,      // something answers but refused or broke off (logged)
};

// Asks the instance listening at `socket_path` to raise its window, waiting
// at most `timeout_ms` for its answer.
HandOver hand_over_to_running(const std::string& socket_path, int timeout_ms);

}  // namespace chat::app
