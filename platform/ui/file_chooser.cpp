/*
 * Asks the desktop portal for a save location on a connection and main context private to the
 * calling thread. run_dialog connects to the given address, derives the Request path the portal
 * will use from a fresh token, subscribes to Response on that path and to NameOwnerChanged for the
 * portal, and only then sends SaveFile asynchronously. It iterates the context until a callback
 * finishes the stack-held Dialog or stop is set, with a 100 ms timer waking it to re-read stop.
 * choose_save_file then cancels the pending call, waits for its callback, unsubscribes, closes and
 * drains, because every callback holds a pointer to the Dialog.
 */
#include "platform/ui/file_chooser.h"

#include <gio/gio.h>

#include "platform/ui/portal_request.h"

namespace kivo_ui {

namespace fs = std::filesystem;

namespace {

constexpr const char* chooser_interface = "org.freedesktop.portal.FileChooser";
constexpr unsigned stop_check_ms = 100;

using Answer = kivo::Result<std::optional<fs::path>>;

// One dialog's state, on the calling thread's stack; the callbacks run on
// the same thread, inside g_main_context_iteration.
struct Dialog {
    GDBusConnection* connection = nullptr;
    GCancellable* cancellable = nullptr;
    std::string handle;
    guint response_subscription = 0;
    guint owner_subscription = 0;
    bool call_finished = false;
    bool done = false;
    Answer answer = kivo::fail("no answer");

    // The first answer wins: a Response followed by the portal vanishing keeps the Response's
    // result, and the cancelled call's callback during cleanup changes nothing.
    void finish(Answer a) {
        if (done) return;
        answer = std::move(a);
        done = true;
    }
};

// The chosen file as a local path; the portal names it by URI.
Answer chosen_path(GVariant* results) {
    const gchar** uris = nullptr;
    if (!g_variant_lookup(results, "uris", "^a&s", &uris) || !uris || !uris[0]) {
        g_free(uris);
        return kivo::fail("the file chooser named no file");
    }
    GFile* file = g_file_new_for_uri(uris[0]);
    g_free(uris);
    gchar* path = g_file_get_path(file);
    g_object_unref(file);
    if (!path) return kivo::fail("the chosen file is not a local file");
    fs::path chosen = path;
    g_free(path);
    if (!chosen.is_absolute()) return kivo::fail("the chosen file is not a local file");
    return std::optional<fs::path>(chosen);
}

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* parameters, gpointer data) {
    auto* dialog = static_cast<Dialog*>(data);
    // The shape is checked first because g_variant_get with a format that does not match the value
    // is an error.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
        dialog->finish(kivo::fail("the file chooser answered in an unknown form"));
        return;
    }
    guint32 code = 0;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    // Code 0 is a choice, code 1 a cancel, which succeeds with an empty optional, and any other
    // code is a failure.
    if (code == 0)
        dialog->finish(chosen_path(results));
    else if (code == 1)
        dialog->finish(std::optional<fs::path>());
    else
        dialog->finish(kivo::fail("the file chooser failed"));
    g_variant_unref(results);
}

// The subscription filters on the portal's name as first argument; an empty new owner means the
// name was released, while a change to another owner is ignored.
void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, gpointer data) {
    const gchar* new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
    if (new_owner && !*new_owner)
        static_cast<Dialog*>(data)->finish(kivo::fail("the file chooser went away"));
}

// Any earlier subscription is dropped first, so at most one Response subscription exists, always
// on the current handle.
void subscribe_response(Dialog& dialog) {
    if (dialog.response_subscription)
        g_dbus_connection_signal_unsubscribe(dialog.connection, dialog.response_subscription);
    dialog.response_subscription = g_dbus_connection_signal_subscribe(
        dialog.connection, portal::bus_name, portal::request_interface, "Response", dialog.handle.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, &dialog, nullptr);
}

// call_finished is set before anything else, so the cleanup loop in choose_save_file ends whether
// the call succeeded, failed or was cancelled.
void on_call_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* dialog = static_cast<Dialog*>(data);
    dialog->call_finished = true;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
        dialog->finish(kivo::fail(std::string("no file chooser answered: ") + error->message));
        g_error_free(error);
        return;
    }
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    // Portals older than the handle token choose the path themselves.
    if (dialog->handle != handle) {
        dialog->handle = handle;
        subscribe_response(*dialog);
    }
    g_variant_unref(reply);
}

// Object path elements allow only letters, digits and underscores, so the UUID's hyphens become
// underscores: the token is "kivo_" followed by 36 characters.
std::string new_token() {
    gchar* uuid = g_uuid_string_random();
    std::string token = std::string("kivo_") + uuid;
    g_free(uuid);
    for (char& ch : token)
        if (ch == '-') ch = '_';
    return token;
}

// Returns a floating variant that g_dbus_connection_call takes over; g_variant_new with &options
// ends the builder.
GVariant* save_file_parameters(const SaveFileRequest& request, const std::string& token) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
    if (!request.suggested_name.empty())
        g_variant_builder_add(&options, "{sv}", "current_name",
                              g_variant_new_string(request.suggested_name.c_str()));
    // A folder travels as a NUL-terminated byte string: file names need
    // not be UTF-8.
    if (!request.folder.empty())
        g_variant_builder_add(&options, "{sv}", "current_folder",
                              g_variant_new_bytestring(request.folder.c_str()));
    return g_variant_new("(ssa{sv})", request.parent_window.c_str(), request.title.c_str(), &options);
}

// Its only work is to make the blocking g_main_context_iteration return every 100 ms, so the loop
// re-reads stop even when no bus message arrives.
gboolean wake_to_check_stop(gpointer) {
    return G_SOURCE_CONTINUE;
}

Answer run_dialog(GMainContext* context, Dialog& dialog, const SaveFileRequest& request,
                  const FileChooserBus& bus, const std::atomic<bool>& stop) {
    GError* error = nullptr;
    // A message bus connection performs the Hello exchange and gets a unique name, which
    // request_path needs in order to derive the handle.
    dialog.connection = g_dbus_connection_new_for_address_sync(
        bus.address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!dialog.connection) {
        std::string reason = std::string("cannot reach the session bus: ") + error->message;
        g_error_free(error);
        return kivo::fail(reason);
    }
    // A lost bus then ends the dialog with an error instead of ending the process.
    g_dbus_connection_set_exit_on_close(dialog.connection, FALSE);
    std::string token = new_token();
    dialog.handle = portal::request_path(dialog.connection, token);
    // Subscribing before SaveFile is sent means a Response that comes right after the reply is not
    // missed.
    subscribe_response(dialog);
    dialog.owner_subscription =
        g_dbus_connection_signal_subscribe(dialog.connection, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                           "NameOwnerChanged", "/org/freedesktop/DBus", portal::bus_name,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, &dialog, nullptr);
    dialog.cancellable = g_cancellable_new();
    // bus.call_timeout_ms bounds only the wait for SaveFile's reply; the user's answer comes later
    // as a signal, which no timeout limits.
    g_dbus_connection_call(dialog.connection, portal::bus_name, portal::object_path, chooser_interface,
                           "SaveFile", save_file_parameters(request, token), G_VARIANT_TYPE("(o)"),
                           G_DBUS_CALL_FLAGS_NONE, bus.call_timeout_ms, dialog.cancellable, on_call_reply,
                           &dialog);

    GSource* ticker = g_timeout_source_new(stop_check_ms);
    g_source_set_callback(ticker, wake_to_check_stop, nullptr, nullptr);
    g_source_attach(ticker, context);
    while (!dialog.done && !stop.load()) g_main_context_iteration(context, TRUE);
    g_source_destroy(ticker);
    g_source_unref(ticker);

    if (!dialog.done) {
        // Closing the Request takes the dialog off the screen. Its path is
        // known before the reply, which may still be on its way while the
        // dialog is already up; the portal gets this call after SaveFile.
        g_dbus_connection_call(dialog.connection, portal::bus_name, dialog.handle.c_str(),
                               portal::request_interface, "Close", nullptr, nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr, nullptr);
        dialog.finish(kivo::fail("the file chooser was closed unanswered"));
    }
    return std::move(dialog.answer);
}

}  // namespace

// Fails before any GLib setup when the address is empty.
Answer choose_save_file(const SaveFileRequest& request, const FileChooserBus& bus,
                        const std::atomic<bool>& stop) {
    if (bus.address.empty()) return kivo::fail("there is no session bus");
    GMainContext* context = g_main_context_new();
    // Making the new context the thread default makes the call's reply and the signal callbacks
    // dispatch in it, and nowhere else.
    g_main_context_push_thread_default(context);
    Dialog dialog;
    Answer answer = run_dialog(context, dialog, request, bus, stop);
    if (dialog.connection) {
        // The call's callback points at `dialog`: let it run (cancelled)
        // before the dialog goes out of scope.
        if (dialog.cancellable) g_cancellable_cancel(dialog.cancellable);
        while (!dialog.call_finished && dialog.cancellable) g_main_context_iteration(context, TRUE);
        if (dialog.response_subscription)
            g_dbus_connection_signal_unsubscribe(dialog.connection, dialog.response_subscription);
        if (dialog.owner_subscription)
            g_dbus_connection_signal_unsubscribe(dialog.connection, dialog.owner_subscription);
        g_dbus_connection_flush_sync(dialog.connection, nullptr, nullptr);
        g_dbus_connection_close_sync(dialog.connection, nullptr, nullptr);
        // Draining after close lets any callbacks still queued in the context run before the
        // connection and then the context go away.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_object_unref(dialog.connection);
    }
    if (dialog.cancellable) g_object_unref(dialog.cancellable);
    // Covers the path where connecting failed, which still leaves dispatches queued in the context
    // before it is popped and unreffed.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return answer;
}

}  // namespace kivo_ui
