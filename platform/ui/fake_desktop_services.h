/*
 * Fakes the Settings portal and the notification server on one bus connection owned by a
 * BusServiceThread, whose callback serve() registers both objects and claims both well-known
 * names. Incoming calls all go through on_call, which updates state shared with the test thread
 * under m_mutex. Notify records each request and wakes waiters through m_changed. The test thread
 * emits SettingChanged and ActionInvoked itself on the same connection, and flushes each signal
 * before returning.
 */
#pragma once

// Test doubles of two desktop services, served on a private bus by a thread
// of their own: the Settings portal (only org.freedesktop.appearance
// color-scheme) and the notification server, which records what it is asked
// to show and can "click" a notification. Header-only; included by tests.

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/test_bus_service.h"

namespace kivo_ui::testing_support {

// What one Notify call carried, plus the id the fake assigned to it.
struct ShownNotification {
    uint32_t id = 0;
    std::string app_name;
    std::string app_icon;
    std::string summary;
    std::string body;
    std::string desktop_entry;
};

class FakeDesktopServices {
public:
    // Serves on the bus at `address`; ok() tells whether both names were taken.
    explicit FakeDesktopServices(const std::string& address, uint32_t color_scheme = 0)
        : m_color_scheme(color_scheme) {
        // serve is passed as the connection callback; it uses this object's members, which are
        // initialized before m_service.
        m_service = std::make_unique<BusServiceThread>(
            address, [this](GDBusConnection* connection) { return serve(connection); });
        // Borrowed connection that set_color_scheme and click use to emit signals from the test
        // thread.
        m_connection = m_service->connection();
    }
    ~FakeDesktopServices() {
        // Stops the service thread first, because the registered objects point at this object and
        // at the node infos freed below.
        m_service.reset();
        if (m_settings_info) g_dbus_node_info_unref(m_settings_info);
        if (m_notify_info) g_dbus_node_info_unref(m_notify_info);
    }

    bool ok() const { return m_service->ok(); }

    // Changes the preference and announces it, as the portal does.
    void set_color_scheme(uint32_t value) {
        {
            std::lock_guard lock(m_mutex);
            // Stored under the lock so a later ReadOne or Read returns the new value.
            m_color_scheme = value;
        }
        // A null destination broadcasts the signal; its arguments are namespace, key and the value
        // wrapped as a variant.
        g_dbus_connection_emit_signal(
            m_connection, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
            "SettingChanged",
            g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(value)),
            nullptr);
        // Flushes so the signal has been written to the bus before the call returns.
        g_dbus_connection_flush_sync(m_connection, nullptr, nullptr);
    }

    // The user clicks notification `id`.
    void click(uint32_t id) {
        // Sends the action key "default" for the given id; the fake keeps no record of which ids
        // it handed out.
        g_dbus_connection_emit_signal(m_connection, nullptr, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "ActionInvoked",
                                      g_variant_new("(us)", id, "default"), nullptr);
        g_dbus_connection_flush_sync(m_connection, nullptr, nullptr);
    }

    // Waits up to `seconds` for `count` notifications to have been shown.
    std::vector<ShownNotification> wait_for_notifications(size_t count, int seconds = 10) {
        std::unique_lock lock(m_mutex);
        // On timeout it returns whatever has been recorded so far, so callers must check the size.
        m_changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return m_shown.size() >= count; });
        return m_shown;
    }

    // How many times the colour preference was read.
    int reads() {
        std::lock_guard lock(m_mutex);
        return m_reads;
    }

private:
    // Introspection data for both read methods, the change signal and a read-only version
    // property.
    static constexpr const char* settings_xml =
        "<node><interface name='org.freedesktop.portal.Settings'>"
        "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='v' direction='out'/></method>"
        "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='v' direction='out'/></method>"
        "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
        "<property name='version' type='u' access='read'/>"
        "</interface></node>";
    // Notify takes app name, replaced id, icon, summary, body, actions, hints and timeout, and
    // returns the new id.
    static constexpr const char* notify_xml =
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method>"
        "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
        "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
        "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
        "</interface></node>";

    // One handler serves both objects: Settings calls are told apart by interface, and any other
    // method except GetCapabilities is handled as Notify.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                        gpointer data) {
        auto* self = static_cast<FakeDesktopServices*>(data);
        std::string name = method;
        if (g_str_equal(interface, "org.freedesktop.portal.Settings")) {
            const gchar* ns = nullptr;
            const gchar* key = nullptr;
            // Read and ReadOne take the same namespace and key arguments.
            g_variant_get(parameters, "(&s&s)", &ns, &key);
            // Any other setting gets the portal's NotFound error, and it is not counted as a read.
            if (!g_str_equal(ns, "org.freedesktop.appearance") || !g_str_equal(key, "color-scheme")) {
                g_dbus_method_invocation_return_dbus_error(
                    invocation, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
                return;
            }
            uint32_t value = 0;
            {
                std::lock_guard lock(self->m_mutex);
                value = self->m_color_scheme;
                ++self->m_reads;
            }
            GVariant* v = g_variant_new_uint32(value);
            // Read, the older method, wraps the value once more.
            if (name == "Read") v = g_variant_new_variant(v);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", v));
            return;
        }
        if (name == "GetCapabilities") {
            // Null-terminated, as the ^as format requires.
            const gchar* caps[] = {"actions", "body", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
            return;
        }
        ShownNotification shown;
        const gchar *app_name, *icon, *summary, *body;
        uint32_t replaces = 0;
        GVariant* actions = nullptr;
        GVariant* hints = nullptr;
        int32_t timeout = 0;
        // The &s strings are borrowed from parameters and copied below; the @ formats return new
        // references to actions and hints, which are released after use.
        g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces, &icon, &summary, &body,
                      &actions, &hints, &timeout);
        shown.app_name = app_name;
        shown.app_icon = icon;
        shown.summary = summary;
        shown.body = body;
        const gchar* entry = nullptr;
        // When there is no desktop-entry hint, desktop_entry stays empty.
        if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) shown.desktop_entry = entry;
        g_variant_unref(actions);
        g_variant_unref(hints);
        {
            std::lock_guard lock(self->m_mutex);
            // Ids start at 1 and increase with each call.
            shown.id = ++self->m_next_id;
        }
        // A real server answers before anyone can click: queue the answer
        // before a waiting test may see the notification and click it.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", shown.id));
        {
            std::lock_guard lock(self->m_mutex);
            // Recorded only after the reply is queued, so a test that sees it can click it at
            // once.
            self->m_shown.push_back(shown);
        }
        self->m_changed.notify_all();
    }

    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                     GError**, gpointer) {
        // Reports a fixed version of 2 for the only declared property.
        return g_variant_new_uint32(2);
    }

    bool serve(GDBusConnection* connection) {
        // Shared by both registrations; there is no property setter, which matches the read-only
        // declaration.
        static const GDBusInterfaceVTable vtable = {on_call, on_get_property, nullptr, {}};
        // Kept in members because registration uses their interface info; they are freed in the
        // destructor.
        m_settings_info = g_dbus_node_info_new_for_xml(settings_xml, nullptr);
        m_notify_info = g_dbus_node_info_new_for_xml(notify_xml, nullptr);
        guint a = g_dbus_connection_register_object(connection, "/org/freedesktop/portal/desktop",
                                                    m_settings_info->interfaces[0], &vtable, this, nullptr,
                                                    nullptr);
        guint b =
            g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                              m_notify_info->interfaces[0], &vtable, this, nullptr, nullptr);
        // A failed registration returns 0, and the && stops the names from being requested in that
        // case.
        return a && b && take_bus_name(connection, "org.freedesktop.portal.Desktop") &&
               take_bus_name(connection, "org.freedesktop.Notifications");
    }

    // Not unreferenced here; this object only borrows it from the service.
    GDBusConnection* m_connection = nullptr;
    GDBusNodeInfo* m_settings_info = nullptr;
    GDBusNodeInfo* m_notify_info = nullptr;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    // This and the members below are read and written under m_mutex from both threads.
    uint32_t m_color_scheme = 0;
    int m_reads = 0;
    uint32_t m_next_id = 0;
    std::vector<ShownNotification> m_shown;
    // Last: its thread stops before anything above goes.
    std::unique_ptr<BusServiceThread> m_service;
};

}  // namespace kivo_ui::testing_support
