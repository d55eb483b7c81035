#include "platform/ui/atspi_bridge.h"

#include <atk-bridge.h>
#include <atk/atk.h>
#include <gio/gio.h>

#include <cstdlib>
#include <string_view>

#include "platform/ui/atspi_model.h"

namespace kivo_ui {

namespace {

// ATK finds the application's root and counts event listeners through
// class-wide functions without user data, so the one running bridge is
// reached through these slots. They are set and cleared by the bridge's own
// thread; the atomics only make a late call from ATK see a whole value.
std::atomic<AtspiModel*> g_model{nullptr};
std::atomic<AtspiChannel*> g_channel{nullptr};

using AddListener = guint (*)(GSignalEmissionHook, const gchar*);
using RemoveListener = void (*)(guint);
AddListener g_real_add = nullptr;
RemoveListener g_real_remove = nullptr;

AtkObject* util_root() {
    AtspiModel* model = g_model.load();
    return model ? model->root() : nullptr;
}

const gchar* util_toolkit_name() {
    return "kivo_ui";
}

const gchar* util_toolkit_version() {
    return "1.0";
}

// The adaptor adds its global event listeners while any client of the
// accessibility bus has registered for events, and removes them when the
// last one goes: their count is whether assistive technology listens.
guint counting_add(GSignalEmissionHook hook, const gchar* event_type) {
    guint id = g_real_add ? g_real_add(hook, event_type) : 0;
    if (id != 0)
        if (AtspiChannel* channel = g_channel.load()) channel->add_listener();
    return id;
}

void counting_remove(guint id) {
    if (g_real_remove) g_real_remove(id);
    if (id != 0)
        if (AtspiChannel* channel = g_channel.load()) channel->remove_listener();
}

void install_util_hooks() {
    auto* klass = static_cast<AtkUtilClass*>(g_type_class_ref(ATK_TYPE_UTIL));
    if (klass->add_global_event_listener != counting_add) {
        g_real_add = klass->add_global_event_listener;
        g_real_remove = klass->remove_global_event_listener;
    }
    klass->get_root = util_root;
    klass->get_toolkit_name = util_toolkit_name;
    klass->get_toolkit_version = util_toolkit_version;
    klass->add_global_event_listener = counting_add;
    klass->remove_global_event_listener = counting_remove;
    // The class stays referenced for the life of the process, as ATK expects.
}

bool session_bus_configured() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
    // GLib also finds the bus at $XDG_RUNTIME_DIR/bus; anything else would
    // make it launch a bus of its own, which an application must not do.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    std::string socket = std::string(runtime) + "/bus";
    return g_file_test(socket.c_str(), G_FILE_TEST_EXISTS);
}

struct RunState {
    bool adaptor_running = false;
};

void on_a11y_bus(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* state = static_cast<RunState*>(data);
    if (state->adaptor_running) return;
    state->adaptor_running = atk_bridge_adaptor_init(nullptr, nullptr) == 0;
}

}  // namespace

std::unique_ptr<AtspiBridge> AtspiBridge::start(std::string app_name) {
    if (const char* off = std::getenv("NO_AT_BRIDGE"); off && std::string_view(off) == "1") return nullptr;
    if (!session_bus_configured()) return nullptr;
    std::unique_ptr<AtspiBridge> bridge(new AtspiBridge());
    // The adaptor serves on GLib's global default context, so the bridge's
    // thread is the one that runs it; nothing else in the process may.
    bridge->m_loop = g_main_loop_new(nullptr, FALSE);
    bridge->m_thread =
        std::thread([b = bridge.get(), name = std::move(app_name)]() mutable { b->run(std::move(name)); });
    return bridge;
}

AtspiBridge::~AtspiBridge() {
    // Quit from inside the loop: a quit that came before the thread entered
    // g_main_loop_run would be lost.
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        m_loop, nullptr);
    g_source_attach(source, nullptr);
    g_source_unref(source);
    if (m_thread.joinable()) m_thread.join();
    g_main_loop_unref(m_loop);
}

void AtspiBridge::publish(std::unique_ptr<AccessSnapshot> snapshot) {
    m_channel.publish(std::move(snapshot));
    if (m_apply_scheduled.exchange(true)) return;
    // An idle source on the bridge's context, never a direct call: the
    // snapshot is applied on the bridge's thread only.
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<AtspiBridge*>(data);
            self->m_apply_scheduled = false;
            if (self->m_model) self->m_model->apply_pending();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

void AtspiBridge::run(std::string app_name) {
    AtspiModel model(m_channel, std::move(app_name));
    m_model = &model;
    g_channel = &m_channel;
    g_model = &model;
    install_util_hooks();

    RunState state;
    guint watch = g_bus_watch_name(G_BUS_TYPE_SESSION, "org.a11y.Bus", G_BUS_NAME_WATCHER_FLAGS_NONE,
                                   on_a11y_bus, nullptr, &state, nullptr);
    g_main_loop_run(m_loop);
    g_bus_unwatch_name(watch);
    if (state.adaptor_running) atk_bridge_adaptor_cleanup();
    // Sources still queued (a last publish) run while the model exists.
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    g_model = nullptr;
    g_channel = nullptr;
    m_model = nullptr;
}

}  // namespace kivo_ui
