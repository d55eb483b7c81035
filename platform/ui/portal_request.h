#pragma once

// What every call to a desktop portal shares: the portal's bus name and
// object path, and the path of the Request object a call's answer comes
// from, known before the call so that its Response signal can be listened
// for first (it may arrive before the call's reply).

#include <gio/gio.h>

#include <string>

namespace kivo_ui::portal {

inline constexpr const char* bus_name = "org.freedesktop.portal.Desktop";
inline constexpr const char* object_path = "/org/freedesktop/portal/desktop";
inline constexpr const char* request_interface = "org.freedesktop.portal.Request";

// The Request path the portal derives from our unique name and `token`.
std::string request_path(GDBusConnection* connection, const std::string& token);

}  // namespace kivo_ui::portal
