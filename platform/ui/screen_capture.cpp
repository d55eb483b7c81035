/*
 * Runs the ScreenCast portal's CreateSession, SelectSources and Start calls on a worker thread
 * with its own main context and a private bus connection. The first granted PipeWire node id, or a
 * failure text, reaches the receiving object through a mutex-guarded slot. Each call's Response
 * signal is subscribed to before the call, and the wait ends on an answer, on the portal leaving
 * the bus, or on cancellation. Dropping the receiving object cancels the shared cancellable and
 * joins the thread, which wakes the waiting loop through a cancellable source.
 */
#include "platform/ui/screen_capture.h"

#include <gio/gio.h>

#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <variant>

#include "platform/ui/portal_request.h"

namespace kivo_ui::capture {

// Shared by the worker, which fills it once at the end, and by the receiving object. `mutex`
// guards `answer` and `finished`, while `cancel` lives as long as the last owner.
struct AnswerSlot {
    std::mutex mutex;
    std::optional<CaptureAnswer> answer;
    bool finished = false;
    GCancellable* cancel = g_cancellable_new();
    ~AnswerSlot() { g_object_unref(cancel); }
};

namespace {

constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";

// Why the request stopped without an answer to give.
struct Closed {};

// One portal conversation on a private connection and main context, owned
// by the request's thread.
class PortalSession {
public:
    // The token base adds a random number below a million so request paths of separate runs
    // differ. The NameOwnerChanged watch is filtered on the portal's bus name as its first
    // argument.
    PortalSession(GDBusConnection* bus, GMainContext* context, GCancellable* cancel)
        : m_bus(bus), m_context(context), m_cancel(cancel) {
        std::random_device random;
        m_token_base = "kivo" + std::to_string(random() % 1000000);
        m_owner_watch = g_dbus_connection_signal_subscribe(
            m_bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
            "/org/freedesktop/DBus", portal::bus_name, G_DBUS_SIGNAL_FLAGS_NONE,
            &PortalSession::on_owner_changed, this, nullptr);
    }
    ~PortalSession() { g_dbus_connection_signal_unsubscribe(m_bus, m_owner_watch); }

    // Calls a ScreenCast method whose answer comes as a Request::Response
    // signal, and waits for that signal. The results dictionary, an error
    // text, or Closed when the portal left or the caller gave up.
    std::variant<GVariant*, std::string, Closed> call(const char* method,
                                                      GVariant* (*make_args)(const std::string&, void*),
                                                      void* data) {
        // Each call gets a fresh token, for example "kivo123456_1" and then "_2", and therefore a
        // fresh Request path.
        const std::string token = m_token_base + "_" + std::to_string(++m_calls);
        const std::string path = portal::request_path(m_bus, token);

        // Per-call state is reset so that an earlier call's answer cannot satisfy this one.
        m_response = nullptr;
        m_code = 0;
        m_answered = false;
        // Subscribing before the method call means a Response that comes before the reply is still
        // caught. The callback runs on this thread's default context, which the loop below
        // iterates.
        guint watch = g_dbus_connection_signal_subscribe(
            m_bus, portal::bus_name, portal::request_interface, "Response", path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &PortalSession::on_response, this, nullptr);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(m_bus, portal::bus_name, portal::object_path,
                                                      kScreenCast, method, make_args(token, data), nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, -1, m_cancel, &error);
        if (!reply) {
            g_dbus_connection_signal_unsubscribe(m_bus, watch);
            // A cancelled call is reported as Closed rather than as an error text, so abandoning a
            // request leaves no failure behind.
            if (g_cancellable_is_cancelled(m_cancel)) {
                g_error_free(error);
                return Closed{};
            }
            std::string text =
                std::string("the screen-capture portal refused ") + method + ": " + error->message;
            g_error_free(error);
            return text;
        }
        g_variant_unref(reply);
        // Blocks in the context until the Response arrives, the portal loses its owner, or the
        // cancellable fires; the worker's cancellable source makes a blocked iteration return on
        // cancel.
        while (!m_answered && !m_portal_gone && !g_cancellable_is_cancelled(m_cancel))
            g_main_context_iteration(m_context, TRUE);
        g_dbus_connection_signal_unsubscribe(m_bus, watch);
        if (!m_answered) return Closed{};
        // Response code 1 means the user cancelled, and any other non-zero code is another
        // failure; the results dictionary is dropped in both cases.
        if (m_code == 1) {
            g_variant_unref(m_response);
            return std::string("the screen-capture request was cancelled");
        }
        if (m_code != 0) {
            g_variant_unref(m_response);
            return std::string("the screen-capture request failed");
        }
        return m_response;
    }

private:
    static void on_response(GDBusConnection*, const char*, const char*, const char*, const char*,
                            GVariant* parameters, gpointer self_ptr) {
        auto* self = static_cast<PortalSession*>(self_ptr);
        // A second Response, or one with the wrong signature, is ignored, so the first valid
        // answer stands.
        if (self->m_answered || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
        // The @ form hands over a new reference to the results dictionary, which call's caller
        // then owns.
        g_variant_get(parameters, "(u@a{sv})", &self->m_code, &self->m_response);
        self->m_answered = true;
    }
    static void on_owner_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                                 GVariant* parameters, gpointer self_ptr) {
        auto* self = static_cast<PortalSession*>(self_ptr);
        const char* name = nullptr;
        const char* old_owner = nullptr;
        const char* new_owner = nullptr;
        g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
        // An empty new owner means the portal's name was released, which ends any wait in call.
        if (new_owner[0] == '\0') self->m_portal_gone = true;
    }

    GDBusConnection* m_bus;
    GMainContext* m_context;
    GCancellable* m_cancel;
    std::string m_token_base;
    unsigned m_calls = 0;
    guint m_owner_watch = 0;
    bool m_portal_gone = false;
    bool m_answered = false;
    guint32 m_code = 0;
    GVariant* m_response = nullptr;
};

// State passed to the argument builders: the caller's options and the session handle that
// CreateSession returns.
struct Flow {
    CaptureOptions options;
    std::string session;
};

GVariant* create_session_args(const std::string& token, void*) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string((token + "_s").c_str()));
    return g_variant_new("(a{sv})", &options);
}

GVariant* select_sources_args(const std::string& token, void* data) {
    auto* flow = static_cast<Flow*>(data);
    // Source type bits are 1 for monitors and 2 for windows, and with both options off the request
    // falls back to monitors alone. Cursor mode 2 embeds the pointer and 1 hides it.
    guint32 types = (flow->options.monitors ? 1u : 0u) | (flow->options.windows ? 2u : 0u);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(types ? types : 1u));
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&options, "{sv}", "cursor_mode",
                          g_variant_new_uint32(flow->options.embed_cursor ? 2u : 1u));
    return g_variant_new("(oa{sv})", flow->session.c_str(), &options);
}

GVariant* start_args(const std::string& token, void* data) {
    auto* flow = static_cast<Flow*>(data);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    // The empty string is the parent window identifier, meaning no parent window.
    return g_variant_new("(osa{sv})", flow->session.c_str(), "", &options);
}

// The answer, or nothing when the request closed without one.
std::optional<CaptureAnswer> run_request(CaptureOptions options, GCancellable* cancel) {
    GError* error = nullptr;
    // Both bus failures return an answer rather than nothing, so the caller sees a failure text
    // instead of a closed request.
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancel, &error);
    if (!address) {
        std::string text = std::string("no desktop session bus: ") + error->message;
        g_error_free(error);
        return CaptureAnswer(kivo::fail(text));
    }
    // A private connection: the shared one would end the process if the bus went away.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancel, &error);
    g_free(address);
    // The connection was opened as a message-bus client, which registers it and gives it the
    // unique name that request_path depends on.
    if (!bus) {
        std::string text = std::string("no desktop session bus: ") + error->message;
        g_error_free(error);
        return CaptureAnswer(kivo::fail(text));
    }

    // The worker pushed its own context as thread default, so this is that context, and the
    // portal's signals are dispatched only while call iterates it.
    GMainContext* context = g_main_context_get_thread_default();
    std::optional<CaptureAnswer> answer;
    {
        // The inner scope ends the PortalSession, and with it its signal subscription, before the
        // connection is closed.
        PortalSession portal(bus, context, cancel);
        Flow flow{options, {}};
        // Returns true when the step ended the flow: an error text is stored as the answer, while
        // Closed leaves the answer empty. False means the step produced a results dictionary.
        auto take_error = [&](auto& step) -> bool {
            if (auto* text = std::get_if<std::string>(&step)) {
                answer = CaptureAnswer(kivo::fail(*text));
                return true;
            }
            return std::holds_alternative<Closed>(step);
        };
        auto created = portal.call("CreateSession", create_session_args, &flow);
        if (!take_error(created)) {
            GVariant* results = std::get<GVariant*>(created);
            const char* session = nullptr;
            // &s borrows the string from results, so it is copied into flow.session before results
            // is unreffed.
            if (g_variant_lookup(results, "session_handle", "&s", &session)) flow.session = session;
            g_variant_unref(results);
            if (flow.session.empty()) {
                answer = CaptureAnswer(kivo::fail("the screen-capture portal gave no session"));
            } else if (auto selected = portal.call("SelectSources", select_sources_args, &flow);
                       !take_error(selected)) {
                g_variant_unref(std::get<GVariant*>(selected));
                auto started = portal.call("Start", start_args, &flow);
                if (!take_error(started)) {
                    GVariant* started_results = std::get<GVariant*>(started);
                    GVariant* streams =
                        g_variant_lookup_value(started_results, "streams", G_VARIANT_TYPE("a(ua{sv})"));
                    if (streams && g_variant_n_children(streams) > 0) {
                        guint32 node = 0;
                        // Only the first stream's node id is taken; nullptr skips its properties
                        // dictionary.
                        g_variant_get_child(streams, 0, "(u@a{sv})", &node, nullptr);
                        answer = CaptureAnswer(node);
                    } else {
                        answer = CaptureAnswer(kivo::fail("the screen-capture portal granted no stream"));
                    }
                    if (streams) g_variant_unref(streams);
                    g_variant_unref(started_results);
                }
            }
        }
    }
    // The connection is closed before the last unref with no cancellable, so closing still happens
    // after a cancel.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return answer;
}

}  // namespace

ScreenCaptureRequest::ScreenCaptureRequest(std::shared_ptr<AnswerSlot> slot, std::thread worker)
    : m_slot(std::move(slot)), m_worker(std::move(worker)) {}

// A moved-from request has a null slot and no joinable thread, which the destructor checks for.
ScreenCaptureRequest::ScreenCaptureRequest(ScreenCaptureRequest&&) noexcept = default;

ScreenCaptureRequest::~ScreenCaptureRequest() {
    // Cancelling first lets a worker blocked in the portal call or in its wait loop return, so the
    // join does not wait for the user's choice.
    if (m_slot) g_cancellable_cancel(m_slot->cancel);
    if (m_worker.joinable()) m_worker.join();
}

std::optional<CaptureAnswer> ScreenCaptureRequest::try_receive() {
    std::lock_guard lock(m_slot->mutex);
    // Exchanging with nullopt hands the answer out once; later calls return nothing.
    return std::exchange(m_slot->answer, std::nullopt);
}

bool ScreenCaptureRequest::closed_without_answer() const {
    std::lock_guard lock(m_slot->mutex);
    // Both flags are read under the same mutex the worker writes them under.
    return m_slot->finished && !m_slot->answer;
}

ScreenCaptureRequest request_screen_capture(CaptureOptions options) {
    auto slot = std::make_shared<AnswerSlot>();
    std::thread worker([slot, options] {
        // Each worker has its own main context, so the portal's signals are handled on this thread
        // and not on any loop of the caller.
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        // Cancelling wakes the loop that waits for the portal's answer.
        GSource* wake = g_cancellable_source_new(slot->cancel);
        // The callback only removes the source; its job is to make g_main_context_iteration return
        // once the cancellable fires.
        g_source_set_callback(wake, G_SOURCE_FUNC(+[](GCancellable*, gpointer) { return G_SOURCE_REMOVE; }),
                              nullptr, nullptr);
        g_source_attach(wake, context);
        auto answer = run_request(options, slot->cancel);
        g_source_destroy(wake);
        g_source_unref(wake);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        // The answer and the finished flag are set together under the lock after all GLib cleanup,
        // so finished is never seen before the answer.
        std::lock_guard lock(slot->mutex);
        slot->answer = std::move(answer);
        slot->finished = true;
    });
    return ScreenCaptureRequest(std::move(slot), std::move(worker));
}

}  // namespace kivo_ui::capture
