#include "platform/ui/portal_request.h"

namespace kivo_ui::portal {

// Drops the leading colon and turns dots into underscores, so the unique name ":1.42" with token
// "t" gives ".../request/1_42/t".
std::string request_path(GDBusConnection* connection, const std::string& token) {
    std::string sender = g_dbus_connection_get_unique_name(connection);
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (char& ch : sender)
        if (ch == '.') ch = '_';
    return std::string(object_path) + "/request/" + sender + "/" + token;
}

}  // namespace kivo_ui::portal
