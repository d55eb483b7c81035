#pragma once

// Test support for screen sharing: a stand-in for the desktop's ScreenCast
// portal on the test's private session bus, and a lookup of PipeWire nodes
// by name.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "platform/ui/test_bus_service.h"

namespace chat::testing {

// A stand-in for the desktop's ScreenCast portal. It answers CreateSession,
// SelectSources and Start as the portal does (a reply with a request handle,
// then a Response signal on that handle) and grants one PipeWire node; or,
// told to vanish, leaves the bus during Start without answering.
class FakePortal {
public:
    enum class Mode { Grant, VanishOnStart };

    FakePortal(std::uint32_t node, Mode mode)
        : m_node(node),
          m_mode(mode),
          m_service(bus_address(), [this](GDBusConnection* bus) { return serve(bus); }) {}

    // True once the portal owns its name on the bus.
    bool wait_ready() const { return m_service.ok(); }

private:
    static constexpr const char* portal_xml =
        "<node><interface name='org.freedesktop.portal.ScreenCast'>"
        "<method name='CreateSession'><arg type='a{sv}' direction='in'/><arg type='o' "
        "direction='out'/></method>"
        "<method name='SelectSources'><arg type='o' direction='in'/><arg type='a{sv}' direction='in'/>"
        "<arg type='o' direction='out'/></method>"
        "<method name='Start'><arg type='o' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
        "</interface></node>";

    static std::string bus_address() {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        return address ? address : "";
    }

    bool serve(GDBusConnection* bus) {
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(portal_xml, nullptr);
        static const GDBusInterfaceVTable vtable = {&FakePortal::on_call, nullptr, nullptr, {}};
        g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", info->interfaces[0],
                                          &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        return kivo_ui::testing_support::take_bus_name(bus, "org.freedesktop.portal.Desktop");
    }

    static void on_call(GDBusConnection* bus, const char* sender, const char*, const char*,
                        const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                        gpointer self_ptr) {
        auto* self = static_cast<FakePortal*>(self_ptr);
        GVariant* options = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
        const char* token = "t";
        g_variant_lookup(options, "handle_token", "&s", &token);
        std::string who = sender + 1;
        for (char& c : who)
            if (c == '.') c = '_';
        const std::string request = "/org/freedesktop/portal/desktop/request/" + who + "/" + token;
        g_variant_unref(options);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));

        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        const std::string method_name = method;
        if (method_name == "CreateSession") {
            g_variant_builder_add(&results, "{sv}", "session_handle",
                                  g_variant_new_string("/org/freedesktop/portal/desktop/session/kivo/1"));
        } else if (method_name == "Start") {
            if (self->m_mode == Mode::VanishOnStart) {
                g_variant_builder_clear(&results);
                GVariant* released = g_dbus_connection_call_sync(
                    bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "ReleaseName", g_variant_new("(s)", "org.freedesktop.portal.Desktop"), nullptr,
                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
                if (released) g_variant_unref(released);
                return;
            }
            GVariantBuilder streams;
            g_variant_builder_init(&streams, G_VARIANT_TYPE("a(ua{sv})"));
            GVariantBuilder props;
            g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&props, "{sv}", "size", g_variant_new("(ii)", 640, 480));
            g_variant_builder_add(&streams, "(ua{sv})", self->m_node, &props);
            g_variant_builder_add(&results, "{sv}", "streams", g_variant_builder_end(&streams));
        }
        g_dbus_connection_emit_signal(bus, sender, request.c_str(), "org.freedesktop.portal.Request",
                                      "Response", g_variant_new("(ua{sv})", 0u, &results), nullptr);
    }

    std::uint32_t m_node;
    Mode m_mode;
    // Last: its thread serves calls that read the fields above.
    kivo_ui::testing_support::BusServiceThread m_service;
};

// The id of the PipeWire node with this name, once it exists.
inline std::optional<std::uint32_t> find_node(const std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string dump;
        if (FILE* pipe = popen("pw-dump 2>/dev/null", "r")) {
            char buffer[4096];
            std::size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) dump.append(buffer, n);
            pclose(pipe);
        }
        auto objects = nlohmann::json::parse(dump, nullptr, false);
        if (objects.is_array()) {
            for (const auto& object : objects) {
                const auto* props =
                    object.contains("info") && object["info"].is_object() && object["info"].contains("props")
                        ? &object["info"]["props"]
                        : nullptr;
                if (props && props->is_object() && props->value("node.name", "") == name &&
                    object.contains("id"))
                    return object["id"].get<std::uint32_t>();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

// A stand-in for a shared screen: a moving test picture offered as a
// PipeWire video node with this name. Its frames are BGRx, as a desktop's
// screen casts are; the test source's own first choice, a 64-bit format,
// has no PipeWire equivalent, so a node offering it never links.
inline std::vector<std::string> fake_screen_command(const std::string& node_name) {
    return {"gst-launch-1.0",
            "videotestsrc",
            "is-live=true",
            "pattern=ball",
            "!",
            "video/x-raw,format=BGRx,width=640,height=480,framerate=30/1",
            "!",
            "pipewiresink",
            "mode=provide",
            "stream-properties=p,media.class=Video/Source,node.name=" + node_name};
}

}  // namespace chat::testing
