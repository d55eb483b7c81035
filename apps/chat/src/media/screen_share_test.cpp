// Screen sharing: a stand-in desktop portal on a private bus grants a real
// PipeWire video node; A's shared picture reaches B and decodes there.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "apps/chat/src/media/media_test_support.h"

namespace chat {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A stand-in for the desktop's ScreenCast portal. It answers CreateSession,
// SelectSources and Start as the portal does (a reply with a request handle,
// then a Response signal on that handle) and grants one PipeWire node; or,
// told to vanish, leaves the bus during Start without answering.
class FakePortal {
public:
    enum class Mode { Grant, VanishOnStart };

    FakePortal(std::uint32_t node, Mode mode) : m_node(node), m_mode(mode) {
        m_thread = std::thread([this] { run(); });
    }
    ~FakePortal() {
        g_main_context_invoke(
            m_context,
            +[](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_loop);
        m_thread.join();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }

    bool wait_ready() {
        for (int i = 0; i < 200 && !m_ready; ++i) std::this_thread::sleep_for(10ms);
        return m_ready;
    }

private:
    static constexpr const char* kXml =
        "<node><interface name='org.freedesktop.portal.ScreenCast'>"
        "<method name='CreateSession'><arg type='a{sv}' direction='in'/><arg type='o' "
        "direction='out'/></method>"
        "<method name='SelectSources'><arg type='o' direction='in'/><arg type='a{sv}' direction='in'/>"
        "<arg type='o' direction='out'/></method>"
        "<method name='Start'><arg type='o' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
        "</interface></node>";

    void run() {
        g_main_context_push_thread_default(m_context);
        GError* error = nullptr;
        m_bus = g_dbus_connection_new_for_address_sync(
            std::getenv("DBUS_SESSION_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (m_bus) {
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
            static const GDBusInterfaceVTable vtable = {&FakePortal::on_call, nullptr, nullptr, {}};
            g_dbus_connection_register_object(m_bus, "/org/freedesktop/portal/desktop", info->interfaces[0],
                                              &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(info);
            GVariant* owned = g_dbus_connection_call_sync(
                m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                -1, nullptr, nullptr);
            if (owned) {
                g_variant_unref(owned);
                m_ready = true;
            }
            g_main_loop_run(m_loop);
            g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
            g_object_unref(m_bus);
        } else {
            g_error_free(error);
        }
        g_main_context_pop_thread_default(m_context);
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
    GMainContext* m_context = g_main_context_new();
    GMainLoop* m_loop = g_main_loop_new(m_context, FALSE);
    GDBusConnection* m_bus = nullptr;
    std::atomic<bool> m_ready{false};
    std::thread m_thread;
};

// The id of the PipeWire node with this name, once it exists.
std::optional<std::uint32_t> find_node(const std::string& name) {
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
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

std::optional<ShareAnswer> wait_for_answer(CallMedia& media) {
    auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        if (auto answer = media.poll_share_request()) return answer;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

class ScreenShare : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::require(testing::SoundServer::programs(),
                              {"pipewiresrc", "pipewiresink", "videotestsrc"}) ||
            !testing::require({"pw-dump", "gst-launch-1.0"}, {})) {
            // CI must have every tool this test needs: there a missing one fails it.
            if (const char* ci = std::getenv("CI"); ci && std::string_view(ci) == "true")
                FAIL() << "no PipeWire stack installed";
            GTEST_SKIP() << "no PipeWire stack installed";
        }
        server = std::make_unique<testing::SoundServer>();
        ASSERT_TRUE(server->ready()) << "PipeWire did not start; logs in " << server->dir();
    }

    std::unique_ptr<testing::SoundServer> server;
};

TEST_F(ScreenShare, ThePortalGrantsTheNodeItOffers) {
    server->spawn({"gst-launch-1.0", "videotestsrc", "is-live=true", "pattern=ball", "!",
                   "video/x-raw,width=640,height=480,framerate=30/1", "!", "pipewiresink", "mode=provide",
                   "stream-properties=p,media.class=Video/Source,node.name=kivo_fake_screen"},
                  "screen");
    auto node = find_node("kivo_fake_screen");
    ASSERT_TRUE(node) << "the fake screen never appeared";
    FakePortal portal(*node, FakePortal::Mode::Grant);
    ASSERT_TRUE(portal.wait_ready());

    LiveCallMedia media;
    ASSERT_TRUE(media.request_share());
    EXPECT_FALSE(media.request_share());  // one request at a time
    EXPECT_TRUE(media.share_request_pending());
    auto answer = wait_for_answer(media);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(*answer) << answer->error().message;
    EXPECT_EQ(**answer, *node);
    EXPECT_FALSE(media.share_request_pending());
}

TEST(ScreenSharePump, BDecodesTheScreenAShares) {
    testing::CallSide a("u_a");
    testing::CallSide b("u_b");
    testing::join(a, b);
    ASSERT_TRUE(
        a.media.start_share_from(*a.transport,
                                 "videotestsrc is-live=true pattern=ball ! videoconvert ! videoscale ! "
                                 "video/x-raw,format=RGBA,width=1280,height=960 ! appsink name=sink "
                                 "sync=false max-buffers=2 drop=true"));
    a.controls.sharing = true;
    EXPECT_EQ(a.transport->published_kinds(), std::vector<MediaKind>{MediaKind::Screen});
    const MediaSwitches quiet{true, false, true, true};
    auto deadline = Clock::now() + 20s;
    while (b.media.screen_pictures().empty() && Clock::now() < deadline) {
        a.pump(quiet);
        b.receive();
        std::this_thread::sleep_for(15ms);
    }
    EXPECT_EQ(a.controls.status, "");
    ASSERT_EQ(b.media.screen_pictures().count("u_a"), 1u);
    EXPECT_EQ(b.media.screen_pictures().at("u_a").width, 1280);
    EXPECT_EQ(b.media.screen_pictures().at("u_a").height, 960);

    a.media.stop_share(*a.transport);
    EXPECT_FALSE(a.media.share_capturing());
    EXPECT_TRUE(a.transport->published_kinds().empty());
}

// A share whose capture fails stops from the pump with the reason; starting
// never waits for the capture, so even one that cannot start is accepted.
TEST(ScreenSharePump, AFailingCaptureStopsTheShareWithItsText) {
    struct Case {
        const char* launch;
        const char* status;
    };
    const Case cases[] = {
        // Frames of the wrong size: the stream sender refuses them.
        {"videotestsrc is-live=true ! videoconvert ! video/x-raw,format=RGBA,width=320,height=240 ! "
         "appsink name=sink sync=false max-buffers=2 drop=true",
         "Screen sharing stopped: frame has 307200 bytes, expected 4915200"},
        // No sink to pull from: the capture never starts.
        {"videotestsrc is-live=true ! appsink name=elsewhere",
         "Screen sharing stopped: pipeline has no application element \"sink\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.launch);
        testing::CallSide a("u_a");
        ASSERT_TRUE(a.media.start_share_from(*a.transport, c.launch));
        EXPECT_TRUE(a.media.share_capturing());
        EXPECT_FALSE(a.media.start_share_from(*a.transport, c.launch));  // one share at a time
        a.controls.sharing = true;
        auto deadline = Clock::now() + 10s;
        while (a.media.share_capturing() && Clock::now() < deadline) {
            a.pump(MediaSwitches{true, false, true, true});
            std::this_thread::sleep_for(15ms);
        }
        EXPECT_FALSE(a.media.share_capturing());
        EXPECT_FALSE(a.controls.sharing);
        EXPECT_EQ(a.controls.status, c.status);
        EXPECT_EQ(a.controls.stopped, std::vector<MediaKind>{MediaKind::Screen});
    }
}

TEST_F(ScreenShare, ARequestThePortalDropsClosesWithoutAnAnswer) {
    FakePortal portal(1, FakePortal::Mode::VanishOnStart);
    ASSERT_TRUE(portal.wait_ready());
    LiveCallMedia media;
    ASSERT_TRUE(media.request_share());
    auto answer = wait_for_answer(media);
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error().message, "the screen-capture request closed without an answer");
    EXPECT_FALSE(media.share_request_pending());
}

TEST_F(ScreenShare, NoPortalOnTheBusIsAnError) {
    LiveCallMedia media;
    ASSERT_TRUE(media.request_share());
    auto answer = wait_for_answer(media);
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    EXPECT_NE(answer->error().message.find("the screen-capture portal refused CreateSession"),
              std::string::npos)
        << answer->error().message;
}

}  // namespace
}  // namespace chat
