#pragma once

// The desktop services on the session bus that a window follows or uses: the
// light/dark preference of the Settings portal (org.freedesktop.appearance
// color-scheme), read at start and watched, and desktop notifications
// (org.freedesktop.Notifications), whose clicks come back.
//
// One thread owns the bus connection and runs GLib's loop for it. What it
// learns reaches the UI thread through a bounded inbox (drain), and requests
// reach it through a bounded outbox (notify); neither side ever waits for
// the other, so a slow or absent desktop service cannot stall a frame.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/result.h"
#include "platform/ui/theme.h"

namespace kivo_ui {

struct Notification {
    std::string title;
    std::string body;
    // Comes back in NotificationActivated when the user clicks it (a channel
    // id, say).
    std::string token;
    bool operator==(const Notification&) const = default;
};

// The desktop's colour preference changed, or was read at start; nullopt
// when the user states none.
struct ColorSchemeChanged {
    std::optional<Scheme> scheme;
    bool operator==(const ColorSchemeChanged&) const = default;
};
// The user clicked a notification this bus sent.
struct NotificationActivated {
    std::string token;
    bool operator==(const NotificationActivated&) const = default;
};
using DesktopSignal = std::variant<ColorSchemeChanged, NotificationActivated>;

struct DesktopBusOptions {
    // A D-Bus address; empty: the session bus.
    std::string address;
    // The application id (its desktop entry's name) and display name, shown
    // with its notifications.
    std::string app_id;
    std::string app_name;
    // Called on the bus thread after a signal lands in the inbox (the window
    // passes wake_ui_thread).
    std::function<void()> wake;
};

// The session bus address as D-Bus clients find it, without starting a bus:
// DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus when that socket
// exists; nullopt when there is no session bus.
std::optional<std::string> session_bus_address();

class DesktopBus {
public:
    // Connects and starts the thread; the colour preference arrives as the
    // first signal once the portal answers (nothing when no portal runs).
    static kivo::Result<std::unique_ptr<DesktopBus>> connect(DesktopBusOptions options);
    // Stops the thread and closes the connection; pending requests are dropped.
    ~DesktopBus();
    DesktopBus(const DesktopBus&) = delete;
    DesktopBus& operator=(const DesktopBus&) = delete;

    // UI thread: the signals since the last call, oldest first. The inbox
    // keeps the newest 64 when the UI thread falls behind.
    std::vector<DesktopSignal> drain();
    // Any thread: queues a notification and returns at once; fails when 16
    // are already waiting to be sent. A missing notification service is
    // reported on stderr once, by the bus thread.
    kivo::Status notify(Notification notification);

    struct Shared;

private:
    explicit DesktopBus(std::unique_ptr<Shared> shared);
    std::unique_ptr<Shared> m_shared;
};

}  // namespace kivo_ui
