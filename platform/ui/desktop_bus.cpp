/*
 * Talks to the session D-Bus from a thread of its own. connect starts the thread, whose run
 * connects, subscribes to the portal's colour-scheme changes and to notification clicks and
 * closes, starts a read of the current scheme and only then lets connect return. Signals become
 * DesktopSignal values posted to a bounded inbox that the application empties with drain; notify
 * puts notifications into a bounded outbox and schedules sending them on the bus thread. The mutex
 * guards only the two boxes, while the connection, subscriptions and click tokens are used on the
 * bus thread alone. Destroying the DesktopBus quits the thread's loop and joins it.
 */
#include "platform/ui/desktop_bus.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/ui/portal_request.h"

namespace kivo_ui {

namespace {

// A full inbox drops its oldest signal, so a 65th discards the first; the outbox refuses a 17th
// waiting notification.
constexpr size_t inbox_capacity = 64;
constexpr size_t outbox_capacity = 16;
constexpr int call_timeout_ms = 5000;

constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";
constexpr const char* color_scheme_key = "color-scheme";

constexpr const char* notifications_name = "org.freedesktop.Notifications";
constexpr const char* notifications_path = "/org/freedesktop/Notifications";

// The portal's values: 0 no preference, 1 prefer dark, 2 prefer light.
std::optional<Scheme> scheme_of(GVariant* value) {
    // The extra reference lets the loop release every layer alike and leaves the caller's
    // reference untouched.
    GVariant* inner = g_variant_ref(value);
    // Read (the first version of the interface) wraps the value twice.
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    std::optional<Scheme> scheme;
    // 0, any other number and any type but uint32 give no scheme.
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
        uint32_t v = g_variant_get_uint32(inner);
        if (v == 1) scheme = Scheme::Dark;
        if (v == 2) scheme = Scheme::Light;
    }
    g_variant_unref(inner);
    return scheme;
}

}  // namespace

struct DesktopBus::Shared {
    DesktopBusOptions options;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GCancellable* cancellable = nullptr;
    std::thread thread;

    std::mutex mutex;  // guards the two boxes only
    std::deque<DesktopSignal> inbox;
    std::deque<Notification> outbox;

    // Bus thread only.
    GDBusConnection* connection = nullptr;
    std::vector<guint> subscriptions;
    // Filled from Notify replies, read by clicks, and cleared two seconds after a close.
    std::map<uint32_t, std::string> tokens;  // notification id -> token
    // Only the first failed Notify is printed.
    bool reported_notify_failure = false;

    // The thread is joined before a Shared is destroyed, in ~DesktopBus or on a failed connect, so
    // nothing there still uses these.
    ~Shared() {
        if (cancellable) g_object_unref(cancellable);
        if (loop) g_main_loop_unref(loop);
        if (context) g_main_context_unref(context);
    }

    void post(DesktopSignal signal) {
        {
            std::lock_guard lock(mutex);
            if (inbox.size() >= inbox_capacity) inbox.pop_front();
            inbox.push_back(std::move(signal));
        }
        // Waking after the lock is released means a wake that calls drain does not lock the mutex
        // while it is still held here.
        if (options.wake) options.wake();
    }

    void run(std::promise<kivo::Status>& started);
    void read_color_scheme(const char* method);
    void send_waiting_notifications();
};

namespace {

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
    auto* shared = static_cast<DesktopBus::Shared*>(data);
    // g_variant_get needs a matching type, so parameters of any other shape are ignored.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // The &s strings are borrowed from parameters; v returns a new reference, released below.
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    if (g_str_equal(ns, appearance) && g_str_equal(key, color_scheme_key))
        shared->post(ColorSchemeChanged{scheme_of(value)});
    g_variant_unref(value);
}

void on_action_invoked(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
    auto* shared = static_cast<DesktopBus::Shared*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    uint32_t id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    auto it = shared->tokens.find(id);
    // Only the "default" action counts, and ids with no recorded token are ignored.
    if (it == shared->tokens.end() || !g_str_equal(action, "default")) return;
    shared->post(NotificationActivated{it->second});
}

void on_notification_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                            GVariant* parameters, gpointer data) {
    auto* shared = static_cast<DesktopBus::Shared*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    uint32_t id = 0;
    uint32_t reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    // Some servers close a notification before announcing the click; keep
    // the token until the click had its chance.
    GSource* later = g_timeout_source_new_seconds(2);
    // The destroy function frees Forget when the source goes away, whether or not the timer fired.
    struct Forget {
        DesktopBus::Shared* shared;
        uint32_t id;
    };
    g_source_set_callback(
        later,
        [](gpointer p) -> gboolean {
            auto* forget = static_cast<Forget*>(p);
            forget->shared->tokens.erase(forget->id);
            return G_SOURCE_REMOVE;
        },
        new Forget{shared, id}, [](gpointer p) { delete static_cast<Forget*>(p); });
    // Attached to the bus thread's context, so the erase runs on the bus thread like every other
    // use of tokens.
    g_source_attach(later, shared->context);
    g_source_unref(later);
}

// first_version is true for Read, which marks the call that must not be retried.
struct ReadRequest {
    DesktopBus::Shared* shared;
    bool first_version;
};

void on_color_scheme_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<ReadRequest*>(data);
    DesktopBus::Shared* shared = request->shared;
    bool first_version = request->first_version;
    // Freed at once; its two values were copied first.
    delete request;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
        // Portals before version 2 of the interface have only Read.
        bool unknown_method = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
        g_error_free(error);
        // A ReadOne the portal does not know falls back to Read once; other errors, cancellation
        // at shutdown among them, post nothing.
        if (unknown_method && !first_version) shared->read_color_scheme("Read");
        return;
    }
    GVariant* value = nullptr;
    // The call asked for reply type (v), so GDBus turns any other reply into an error before this
    // point.
    g_variant_get(reply, "(v)", &value);
    shared->post(ColorSchemeChanged{scheme_of(value)});
    g_variant_unref(value);
    g_variant_unref(reply);
}

void on_notify_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<std::pair<DesktopBus::Shared*, std::string>*>(data);
    DesktopBus::Shared* shared = pending->first;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
        uint32_t id = 0;
        g_variant_get(reply, "(u)", &id);
        // The server's id maps to the token so a later click can be reported with it.
        shared->tokens[id] = std::move(pending->second);
        g_variant_unref(reply);
    } else {
        // Cancellation happens at shutdown and is not reported.
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) && !shared->reported_notify_failure) {
            std::fprintf(stderr, "cannot show a desktop notification: %s\n", error->message);
            shared->reported_notify_failure = true;
        }
        g_error_free(error);
    }
    // The pair is freed on success and failure alike.
    delete pending;
}

}  // namespace

void DesktopBus::Shared::read_color_scheme(const char* method) {
    // Asynchronous, with the shared cancellable and timeout; the reply is handled by
    // on_color_scheme_read on the bus thread.
    g_dbus_connection_call(connection, portal::bus_name, portal::object_path, settings_interface, method,
                           g_variant_new("(ss)", appearance, color_scheme_key), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, cancellable, on_color_scheme_read,
                           new ReadRequest{this, g_str_equal(method, "Read") != 0});
}

void DesktopBus::Shared::send_waiting_notifications() {
    std::deque<Notification> waiting;
    {
        std::lock_guard lock(mutex);
        // Swapping under the lock and sending unlocked lets notify queue meanwhile; a later
        // scheduled send may find the outbox empty and send nothing.
        waiting.swap(outbox);
    }
    for (Notification& n : waiting) {
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        // "default" is the click on the notification itself.
        g_variant_builder_add(&actions, "s", "default");
        // Actions come as key and label pairs, so "Open" is the label of the "default" key.
        g_variant_builder_add(&actions, "s", "Open");
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        if (!options.app_id.empty())
            g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                                  g_variant_new_string(options.app_id.c_str()));
        // The Notify arguments are app name, replaces id 0 for a new notification, icon (the app
        // id here), summary, body, actions, hints and expiry -1 for the server's default.
        GVariant* parameters =
            g_variant_new("(susssasa{sv}i)", options.app_name.c_str(), 0u, options.app_id.c_str(),
                          n.title.c_str(), n.body.c_str(), &actions, &hints, -1);
        // Each call carries its token in a heap pair that on_notify_reply frees.
        g_dbus_connection_call(connection, notifications_name, notifications_path, notifications_name,
                               "Notify", parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                               call_timeout_ms, cancellable, on_notify_reply,
                               new std::pair<Shared*, std::string>(this, std::move(n.token)));
    }
}

void DesktopBus::Shared::run(std::promise<kivo::Status>& started) {
    // As the thread default, asynchronous calls started here deliver their replies on this
    // context.
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    std::string address = options.address;
    // A given address wins; otherwise the session bus is found from the environment.
    if (address.empty()) {
        auto session = session_bus_address();
        if (!session) {
            // Every early return sets the promise, so connect stops waiting, and pops the context
            // it pushed.
            started.set_value(kivo::fail("no session bus"));
            g_main_context_pop_thread_default(context);
            return;
        }
        address = *session;
    }
    // The flags make the call authenticate and register with the bus before it returns.
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) {
        started.set_value(kivo::fail(std::string("cannot reach the session bus: ") + error->message));
        g_error_free(error);
        g_main_context_pop_thread_default(context);
        return;
    }
    // FALSE keeps a closed bus connection from ending the process.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    // The appearance argument filters SettingChanged by its first argument, the namespace; each
    // callback gets this Shared as user data.
    subscriptions.push_back(g_dbus_connection_signal_subscribe(
        connection, portal::bus_name, settings_interface, "SettingChanged", portal::object_path, appearance,
        G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, this, nullptr));
    subscriptions.push_back(g_dbus_connection_signal_subscribe(
        connection, notifications_name, notifications_name, "ActionInvoked", notifications_path, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_action_invoked, this, nullptr));
    subscriptions.push_back(g_dbus_connection_signal_subscribe(
        connection, notifications_name, notifications_name, "NotificationClosed", notifications_path, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_notification_closed, this, nullptr));
    read_color_scheme("ReadOne");
    // connect returns once the scheme read is started, not answered; its reply arrives later
    // through the inbox.
    started.set_value({});

    // Runs until the destructor's quit.
    g_main_loop_run(loop);

    // Cancelling first makes pending calls finish with G_IO_ERROR_CANCELLED, which the reply
    // handlers do not report.
    g_cancellable_cancel(cancellable);
    for (guint id : subscriptions) g_dbus_connection_signal_unsubscribe(connection, id);
    // Lets the cancelled calls' callbacks run and free what they carry.
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_object_unref(connection);
    connection = nullptr;
    // A second drain after the connection is released, before the context is popped.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
}

std::optional<std::string> session_bus_address() {
    // The environment variable wins; otherwise a socket at $XDG_RUNTIME_DIR/bus, escaped as an
    // address value, so a runtime directory /tmp/r gives unix:path=/tmp/r/bus.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::string path = std::string(runtime) + "/bus";
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            gchar* escaped = g_dbus_address_escape_value(path.c_str());
            std::string address = std::string("unix:path=") + escaped;
            g_free(escaped);
            return address;
        }
    }
    return std::nullopt;
}

kivo::Result<std::unique_ptr<DesktopBus>> DesktopBus::connect(DesktopBusOptions options) {
    // The context, loop and cancellable exist before the thread starts; the thread gets a raw
    // pointer while this function keeps ownership, and ready.get blocks until run reports.
    auto shared = std::make_unique<Shared>();
    shared->options = std::move(options);
    shared->context = g_main_context_new();
    shared->loop = g_main_loop_new(shared->context, FALSE);
    shared->cancellable = g_cancellable_new();
    std::promise<kivo::Status> started;
    auto ready = started.get_future();
    Shared* raw = shared.get();
    shared->thread = std::thread([raw, started = std::move(started)]() mutable { raw->run(started); });
    kivo::Status status = ready.get();
    if (!status) {
        // Joining before the return means the thread member is not joinable when shared is
        // destroyed, which would call std::terminate.
        shared->thread.join();
        return kivo::Unexpected(status.error());
    }
    return std::unique_ptr<DesktopBus>(new DesktopBus(std::move(shared)));
}

DesktopBus::DesktopBus(std::unique_ptr<Shared> shared) : m_shared(std::move(shared)) {}

DesktopBus::~DesktopBus() {
    Shared& s = *m_shared;
    // Quitting through the loop's own context cannot be lost before the
    // loop starts running, as a direct g_main_loop_quit could.
    g_main_context_invoke(
        s.context,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        s.loop);
    // Joined before m_shared is destroyed, so the thread no longer uses it.
    s.thread.join();
}

std::vector<DesktopSignal> DesktopBus::drain() {
    // Moves every waiting signal out, oldest first, and leaves the inbox empty.
    std::lock_guard lock(m_shared->mutex);
    std::vector<DesktopSignal> out(std::make_move_iterator(m_shared->inbox.begin()),
                                   std::make_move_iterator(m_shared->inbox.end()));
    m_shared->inbox.clear();
    return out;
}

kivo::Status DesktopBus::notify(Notification notification) {
    {
        std::lock_guard lock(m_shared->mutex);
        // A full outbox refuses the new notification instead of dropping an older one.
        if (m_shared->outbox.size() >= outbox_capacity)
            return kivo::fail("too many notifications are waiting");
        m_shared->outbox.push_back(std::move(notification));
    }
    // The send runs on the bus thread through its context; several notify calls may each schedule
    // one.
    g_main_context_invoke(
        m_shared->context,
        [](gpointer shared) -> gboolean {
            static_cast<Shared*>(shared)->send_waiting_notifications();
            return G_SOURCE_REMOVE;
        },
        m_shared.get());
    return {};
}

}  // namespace kivo_ui
