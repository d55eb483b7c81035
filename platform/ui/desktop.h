#pragma once

// What the desktop around a window offers the application while it runs:
// notifications, drawing the user's attention, the window's focus. The
// window hands one to every update and event (UpdateContext::desktop);
// screenshots and tests hand none.

#include "platform/base/result.h"
#include "platform/ui/desktop_bus.h"

namespace kivo_ui {

class Desktop {
public:
    virtual ~Desktop() = default;
    // Shows a desktop notification. A click on it arrives later as an
    // EventKind::NotificationActivated event whose text is the token. Fails
    // when no session bus is reachable or too many wait to be sent.
    virtual kivo::Status notify(Notification notification) = 0;
    // Asks the window manager to mark the window (a blinking task bar entry)
    // until the user focuses it; nothing when it has the focus already.
    virtual void request_attention() = 0;
    // Whether the window has the keyboard focus.
    virtual bool focused() const = 0;
};

}  // namespace kivo_ui
