#pragma once

// An X server (Xvfb) and a session bus (dbus-daemon) of the benchmark's
// own, so that the windows it measures never reach the user's display or
// bus. Both are ended by their process ids when the object goes.

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/ui/private_daemons.h"

namespace bench {

// Starts `argv` with `env` added to this process's environment and standard
// error to /dev/null.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env);
// SIGTERM, then SIGKILL after 5 s; reaps it.
void stop(pid_t pid);

class PrivateDisplay {
public:
    // A screen of `screen` (WxHxDEPTH) and a bus in a temporary folder.
    explicit PrivateDisplay(const std::string& screen = "1400x900x24");

    // Both started; otherwise the reason went to standard error.
    bool ok() const { return !display().empty() && !bus_address().empty(); }
    // ":N", and the bus's address.
    std::string display() const { return m_xvfb.display(); }
    const std::string& bus_address() const { return m_bus.address(); }
    // DISPLAY and DBUS_SESSION_BUS_ADDRESS for a child.
    std::vector<std::string> environment() const;

private:
    kivo_ui::testing_support::PrivateXvfb m_xvfb;
    kivo_ui::testing_support::PrivateSessionBus m_bus;
};

}  // namespace bench
