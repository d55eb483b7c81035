#include "apps/chat/src/app/launch_record.h"

#include <cstdio>
#include <memory>

#include "apps/chat/src/actions/dispatch.h"
#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/app/scenarios.h"
#include "apps/chat/src/app/screenshot.h"
#include "apps/chat/src/doc/data_dir.h"
#include "apps/chat/src/doc/storage.h"
#include "apps/chat/src/identity/local_identity.h"
#include "platform/persist/store.h"
#include "platform/ui/widgets.h"

namespace chat::app {

namespace {

// The workspace document of the interactive application, owned by the
// persistence store for the life of the process.
std::unique_ptr<kivo_persist::Store>& workspace_store() {
    static std::unique_ptr<kivo_persist::Store> store;
    return store;
}

std::string& persistence_app_id() {
    static std::string id;
    return id;
}

// The store is opened when the window's application is built rather than
// here: the toolkit calls this before screenshots too, and a screenshot must
// neither lock nor touch the user's workspace (it draws its own document).
kivo::Result<kivo_ui::PersistenceService> open_persistence(const kivo_ui::PersistenceArgs& args) {
    persistence_app_id() = args.app_id;
    kivo_ui::PersistenceService service;
    service.after_frame = [] {
        if (!workspace_store()) return;
        if (kivo::Status saved = workspace_store()->end_frame(); !saved)
            std::fprintf(stderr, "kivo-chat: %s\n", saved.error().message.c_str());
    };
    service.at_exit = [] {
        if (!workspace_store()) return;
        if (kivo::Status closed = workspace_store()->close(); !closed)
            std::fprintf(stderr, "kivo-chat: %s\n", closed.error().message.c_str());
    };
    return service;
}

std::unique_ptr<kivo_ui::App> make_app() {
    if (!workspace_store()) {
        auto opened = chat::open_persistence({persistence_app_id()}, kivo_persist::Access::ReadWrite);
        if (!opened) {
            std::fprintf(stderr, "kivo-chat: %s\n", opened.error().message.c_str());
            return nullptr;
        }
        workspace_store() = std::move(opened.value());
    }
    auto app = std::make_unique<ChatApp>(workspace_store()->document());
    if (const std::optional<std::string>& file = workspace_store()->path())
        app->services().workspace_search.set_document_file(*file);
    ChatState& state = app->state();
    state.live = true;
    state.open_thread.reset();
    // The person at this machine, as peers will know them, and the transport
    // their call media travels on.
    std::optional<std::filesystem::path> data;
    if (auto dir = resolve_chat_data_dir(current_data_dir_lookups()); dir && !dir->empty()) data = *dir;
    LocalIdentity me = load_local_identity(data);
    state.local_user = me.user_id;
    state.local_name = me.display_name;
    state.local_initials = kivo_ui::initials_of(me.display_name);
    app->services().media = create_media_transport();
    // KIVO_CHAT_ACCESS=read gives a view-only window.
    state.permissions = kivo_ui::PermissionContext::from_environment();
    // Other programs reach this window through the control socket of its
    // data directory; the window works on without one.
    (void)app->start_control();
    if (data) (void)app->start_sync(*data);
    return app;
}

}  // namespace

kivo_ui::LaunchRecord make_launch_record() {
    kivo_ui::LaunchRecord record;
    record.app_id = app_id;
    for (std::string_view name : scenario_names) record.shot_scenarios.emplace_back(name);
    // A name this build does not know still gives a picture: the base state.
    record.unknown_scenario_is_base = true;
    record.make_app = make_app;
    record.render_shot = render_shot;
    record.register_actions = [](kivo_ui::App& app) {
        if (kivo_actions::ActionRegistry* registry = app.action_registry_mut())
            register_chat_actions(*registry);
    };
    record.default_size = [] { return kivo_ui::ShotSize{1280, 800}; };
    record.quit_on_close = [] { return true; };
    record.open_persistence = open_persistence;
    record.fullscreen = false;
    record.borderless = false;
    record.resizable = true;
    record.high_dpi = true;
    return record;
}

}  // namespace chat::app
