#pragma once

// A GLib main loop on a thread of its own with one connection to a bus: the
// home of the fake desktop services the tests serve. Header-only; included
// by tests.

#include <gio/gio.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kivo_ui::testing_support {

// Asks the bus for `name`; true when this connection became its owner.
inline bool take_bus_name(GDBusConnection* connection, const char* name) {
    GVariant* reply =
        g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1;  // primary owner
}

class BusServiceThread {
public:
    // Connects to the bus at `address` on the new thread and runs `setup`
    // there (registering objects, taking names) before returning; ok() is
    // what setup answered. `teardown` runs on the thread after the loop
    // stops, before the connection closes.
    BusServiceThread(const std::string& address, std::function<bool(GDBusConnection*)> setup,
                     std::function<void()> teardown = {})
        : m_teardown(std::move(teardown)) {
        m_context = g_main_context_new();
        m_loop = g_main_loop_new(m_context, FALSE);
        std::mutex started_mutex;
        std::condition_variable started;
        bool ready = false;
        m_thread = std::thread([&, address] {
            g_main_context_push_thread_default(m_context);
            m_connection = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            if (m_connection) {
                g_dbus_connection_set_exit_on_close(m_connection, FALSE);
                m_ok = setup(m_connection);
            }
            {
                std::lock_guard lock(started_mutex);
                ready = true;
            }
            started.notify_all();
            if (m_connection) g_main_loop_run(m_loop);
            if (m_teardown) m_teardown();
            if (m_connection) {
                g_dbus_connection_flush_sync(m_connection, nullptr, nullptr);
                g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
                g_object_unref(m_connection);
            }
            while (g_main_context_iteration(m_context, FALSE)) {
            }
            g_main_context_pop_thread_default(m_context);
        });
        std::unique_lock lock(started_mutex);
        started.wait(lock, [&] { return ready; });
    }
    // Stops the loop and closes the connection: the bus sees the names go.
    ~BusServiceThread() {
        // Quitting through the loop's own context cannot be lost before the
        // loop starts running.
        g_main_context_invoke(
            m_context,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_loop);
        m_thread.join();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }
    BusServiceThread(const BusServiceThread&) = delete;
    BusServiceThread& operator=(const BusServiceThread&) = delete;

    bool ok() const { return m_ok; }
    // The service's connection, for emitting signals from any thread.
    GDBusConnection* connection() const { return m_connection; }

private:
    std::function<void()> m_teardown;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GDBusConnection* m_connection = nullptr;
    std::thread m_thread;
    bool m_ok = false;
};

}  // namespace kivo_ui::testing_support
