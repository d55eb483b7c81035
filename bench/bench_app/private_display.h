#pragma once

// An X server (Xvfb) and a session bus (dbus-daemon) of the benchmark's
// own, so that the windows it measures never reach the user's display or
// bus. Both are ended by their process ids when the object goes.

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

// Starts `argv` with `env` added to this process's environment, standard
// error to /dev/null and, when `fd3` is given, that descriptor as 3.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int fd3 = -1);
// SIGTERM, then SIGKILL after 5 s; reaps it.
void stop(pid_t pid);

class PrivateDisplay {
public:
    // A screen of `screen` (WxHxDEPTH) and a bus in a temporary folder.
    explicit PrivateDisplay(const std::string& screen = "1400x900x24");
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // Both started; otherwise the reason went to standard error.
    bool ok() const { return !m_display.empty() && !m_bus.empty(); }
    // ":N", and the bus's address.
    const std::string& display() const { return m_display; }
    const std::string& bus_address() const { return m_bus; }
    // DISPLAY and DBUS_SESSION_BUS_ADDRESS for a child.
    std::vector<std::string> environment() const;

private:
    pid_t m_xvfb = -1;
    pid_t m_dbus = -1;
    std::string m_folder;
    std::string m_display;
    std::string m_bus;
};

}  // namespace bench
