/*
 * Stands in for the desktop file-chooser portal on a private bus so tests can drive the client end
 * to end. The constructor hands serve to a BusServiceThread: serve registers the FileChooser
 * object and takes the portal's bus name, and every incoming call, SaveFile or Close on a Request,
 * reaches on_call with the fake as user data. on_call records each SaveFile, then either holds the
 * invocation or registers a Request object, replies with its path and lets respond emit the
 * configured Response. The recorded calls and the Close count are shared with the test thread
 * under m_mutex, and m_changed wakes the wait_for_ methods whenever either grows.
 */
#pragma once

// A test double of the file-chooser portal, served on a private bus by a
// thread of its own: SaveFile answers as the test told it (a chosen URI, a
// cancel, a failure, a dialog left open, or no reply at all) and records
// what it was asked, and the Request objects it makes record Close.
// Header-only; included by tests.

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/test_bus_service.h"

namespace kivo_ui::testing_support {

enum class ChooserReply { Choose, Cancel, Fail, StayOpen, NoReply };

struct SaveFileCall {
    std::string parent_window;
    std::string title;
    std::string current_name;
    std::string current_folder;
    std::string handle;
};

class FakeFileChooser {
public:
    // Serves on the bus at `address`; ok() tells whether the portal's name was taken.
    explicit FakeFileChooser(const std::string& address, ChooserReply reply = ChooserReply::Cancel,
                             std::string uri = {})
        : m_reply(reply), m_uri(std::move(uri)) {
        // The second callback answers every invocation held under NoReply with a D-Bus error and
        // empties the list, so no held call is left without a reply.
        m_service = std::make_unique<BusServiceThread>(
            address, [this](GDBusConnection* connection) { return serve(connection); },
            [this] {
                // A held call gets its answer, or GLib complains about it.
                for (GDBusMethodInvocation* held : m_unanswered)
                    g_dbus_method_invocation_return_dbus_error(held, "org.freedesktop.DBus.Error.Failed",
                                                               "gone");
                m_unanswered.clear();
            });
    }
    // m_service is reset first, so the service ends before the interface descriptions its
    // registered objects were built from are unreffed.
    ~FakeFileChooser() {
        m_service.reset();
        if (m_chooser_info) g_dbus_node_info_unref(m_chooser_info);
        if (m_request_info) g_dbus_node_info_unref(m_request_info);
    }
    FakeFileChooser(const FakeFileChooser&) = delete;
    FakeFileChooser& operator=(const FakeFileChooser&) = delete;

    bool ok() const { return m_service->ok(); }

    // Waits up to `seconds` for `count` SaveFile calls.
    std::vector<SaveFileCall> wait_for_calls(size_t count, int seconds = 10) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return m_calls.size() >= count; });
        return m_calls;
    }
    // Waits up to `seconds` for `count` Close calls on Request objects.
    int wait_for_closes(int count, int seconds = 10) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return m_closes >= count; });
        return m_closes;
    }

private:
    static constexpr const char* chooser_xml =
        "<node><interface name='org.freedesktop.portal.FileChooser'>"
        "<method name='SaveFile'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
        "</interface></node>";
    static constexpr const char* request_xml =
        "<node><interface name='org.freedesktop.portal.Request'>"
        "<method name='Close'/>"
        "<signal name='Response'><arg type='u'/><arg type='a{sv}'/></signal>"
        "</interface></node>";

    // Serves both interfaces: SaveFile on the portal object and Close on every Request object it
    // registers, because each registration passes this same function and the fake as user data.
    static void on_call(GDBusConnection* connection, const gchar* sender, const gchar*,
                        const gchar* interface, const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeFileChooser*>(data);
        // Close is told apart from SaveFile by interface name alone; it answers with an empty
        // reply and only bumps the counter.
        if (g_str_equal(interface, "org.freedesktop.portal.Request")) {
            g_dbus_method_invocation_return_value(invocation, nullptr);
            {
                std::lock_guard lock(self->m_mutex);
                ++self->m_closes;
            }
            self->m_changed.notify_all();
            return;
        }
        (void)method;
        SaveFileCall call;
        const gchar *parent, *title;
        GVariant* options = nullptr;
        // &s borrows the strings from parameters, and they are copied into call before the variant
        // goes away.
        g_variant_get(parameters, "(&s&s@a{sv})", &parent, &title, &options);
        call.parent_window = parent;
        call.title = title;
        const gchar* text = nullptr;
        if (g_variant_lookup(options, "current_name", "&s", &text)) call.current_name = text;
        // current_folder arrives as a NUL-terminated byte string, so it is read with ^&ay rather
        // than as a string.
        if (g_variant_lookup(options, "current_folder", "^&ay", &text)) call.current_folder = text;
        // Without a handle_token option the last path element defaults to "t".
        std::string token = "t";
        if (g_variant_lookup(options, "handle_token", "&s", &text)) token = text;
        g_variant_unref(options);
        // Unique bus names begin with ':', which is skipped, and their dots become underscores: a
        // sender ":1.42" with token "abc" gets handle
        // /org/freedesktop/portal/desktop/request/1_42/abc.
        std::string caller = sender + 1;
        for (char& ch : caller)
            if (ch == '.') ch = '_';
        call.handle = "/org/freedesktop/portal/desktop/request/" + caller + "/" + token;

        // NoReply keeps the invocation unanswered, so the client sees only its own call timeout;
        // no Request object is registered, so a later Close has nowhere to go.
        if (self->m_reply == ChooserReply::NoReply) {
            self->m_unanswered.push_back(invocation);
        } else {
            // The Request object is registered before the reply goes out, so a Close sent as soon
            // as the handle is known already finds it; this includes StayOpen, whose dialog is
            // closed only by Close.
            static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
            g_dbus_connection_register_object(connection, call.handle.c_str(),
                                              self->m_request_info->interfaces[0], &vtable, self, nullptr,
                                              nullptr);
            // The handle reply is sent before the Response signal, so the client sees them in that
            // order on the connection.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", call.handle.c_str()));
            self->respond(connection, call.handle);
        }
        {
            // The call is recorded only after it has been answered, so the client can hold its
            // answer before wait_for_calls sees the record.
            std::lock_guard lock(self->m_mutex);
            self->m_calls.push_back(call);
        }
        self->m_changed.notify_all();
    }

    // Maps the configured reply to a Response: Choose sends code 0 with a one-element "uris" list,
    // Cancel code 1, Fail code 2. StayOpen and NoReply emit nothing and only clear the builder.
    void respond(GDBusConnection* connection, const std::string& handle) {
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
        guint32 code = 0;
        switch (m_reply) {
            case ChooserReply::Choose: {
                const gchar* uris[] = {m_uri.c_str(), nullptr};
                g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(uris, 1));
                break;
            }
            case ChooserReply::Cancel:
                code = 1;
                break;
            case ChooserReply::Fail:
                code = 2;
                break;
            case ChooserReply::StayOpen:
            case ChooserReply::NoReply:
                g_variant_builder_clear(&results);
                return;
        }
        g_dbus_connection_emit_signal(connection, nullptr, handle.c_str(), "org.freedesktop.portal.Request",
                                      "Response", g_variant_new("(ua{sv})", code, &results), nullptr);
        // Flushing pushes the signal out at once rather than leaving it queued on the connection.
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    }

    // Succeeds only when the portal object is registered and the portal's bus name is taken.
    bool serve(GDBusConnection* connection) {
        static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
        m_chooser_info = g_dbus_node_info_new_for_xml(chooser_xml, nullptr);
        m_request_info = g_dbus_node_info_new_for_xml(request_xml, nullptr);
        guint id =
            g_dbus_connection_register_object(connection, "/org/freedesktop/portal/desktop",
                                              m_chooser_info->interfaces[0], &vtable, this, nullptr, nullptr);
        return id && take_bus_name(connection, "org.freedesktop.portal.Desktop");
    }

    ChooserReply m_reply;
    std::string m_uri;
    GDBusNodeInfo* m_chooser_info = nullptr;
    GDBusNodeInfo* m_request_info = nullptr;
    std::vector<GDBusMethodInvocation*> m_unanswered;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SaveFileCall> m_calls;
    int m_closes = 0;
    // Last: its thread stops before anything above goes.
    std::unique_ptr<BusServiceThread> m_service;
};

}  // namespace kivo_ui::testing_support
