/*
 * Checks and opens links and files through GIO. is_web_link is a pure string test of the scheme
 * and shape, and open_uri does not call it. open_uri refuses whitespace and control characters,
 * checks the URI with g_uri_is_valid, then starts the desktop's default handler. open_file turns a
 * path into a file: URI and sends it through open_uri. Every GError passes through failure.
 */
#include "platform/ui/open_uri.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>

namespace kivo_ui {

namespace {

// Takes ownership of the GError and frees it. A null error reads as "unknown error".
kivo::Status failure(const std::string& what, GError* error) {
    std::string reason = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return kivo::fail(what + ": " + reason);
}

}  // namespace

bool is_web_link(std::string_view uri) {
    if (std::any_of(uri.begin(), uri.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; }))
        return false;
    size_t colon = uri.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme(uri.substr(0, colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    std::string_view rest = uri.substr(colon + 1);
    if (scheme == "mailto") return rest.size() > 0;
    return (scheme == "http" || scheme == "https") && rest.size() > 2 && rest.substr(0, 2) == "//";
}

kivo::Status open_uri(const std::string& uri) {
    // GLib's parser lets spaces and control characters through; no URI has them.
    if (std::any_of(uri.begin(), uri.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; }))
        return kivo::fail("cannot open the link: it contains spaces or control characters");
    GError* error = nullptr;
    // On failure GLib leaves the reason in error, which failure frees.
    if (!g_uri_is_valid(uri.c_str(), G_URI_FLAGS_NONE, &error)) return failure("cannot open the link", error);
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
        return failure("cannot open the link", error);
    return {};
}

kivo::Status open_file(const std::string& path) {
    GError* error = nullptr;
    // A null hostname gives a plain file URI; GLib refuses relative paths here.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) return failure("cannot open the file", error);
    // Copies the text so the GLib buffer can be freed before open_uri runs.
    std::string text = uri;
    g_free(uri);
    return open_uri(text);
}

}  // namespace kivo_ui
