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
#include "apps/chat/src/media/live_call_media.h"
#include "apps/chat/src/records/text.h"
#include "platform/blobstore/global_store.h"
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

// A view-only window (KIVO_CHAT_ACCESS=read) reads the file as it is:
// no lock that would shut the real writer out, no writes, no folders.
kivo_persist::Access store_access() {
    return kivo_ui::PermissionContext::from_environment().can_write() ? kivo_persist::Access::ReadWrite
                                                                      : kivo_persist::Access::ReadOnly;
}

kivo::Status open_workspace_store() {
    if (workspace_store()) return {};
    kivo_persist::Access access = store_access();
    auto opened = chat::open_persistence({persistence_app_id()}, access);
    if (!opened) return kivo::fail(opened.error().message);
    workspace_store() = std::move(opened.value());
    // Blobs of deleted messages and leftovers of interrupted writes would
    // otherwise fill the store's bound for good. Only the writer decides
    // what is unreferenced.
    if (access == kivo_persist::Access::ReadWrite) {
        if (auto blobs = blobstore::current_store()) {
            auto reclaimed = reclaim_blobs(workspace_store()->document(), *blobs);
            if (!reclaimed)
                std::fprintf(stderr, "kivo-chat: blobs not reclaimed: %s\n",
                             reclaimed.error().message.c_str());
        }
    }
    return {};
}

// The identity's data directory: a view-only window may read the peer-id
// file but never creates it, so it is left out when there is none yet.
std::optional<std::filesystem::path> identity_dir(const std::optional<std::filesystem::path>& data,
                                                  kivo_persist::Access access) {
    if (!data || access == kivo_persist::Access::ReadWrite) return data;
    std::error_code ec;
    if (std::filesystem::file_size(*data / "peer-id", ec) > 0 && !ec) return data;
    return std::nullopt;
}

// The window's store is opened here, so that a damaged or locked workspace
// is reported as the reason the window cannot start (in a dialog as well as
// on stderr). A screenshot neither locks nor touches the user's workspace:
// it draws its own document.
kivo::Result<kivo_ui::PersistenceService> open_persistence(const kivo_ui::PersistenceArgs& args) {
    persistence_app_id() = args.app_id;
    if (args.mode == kivo_ui::LaunchMode::Window) {
        if (kivo::Status opened = open_workspace_store(); !opened) return kivo::fail(opened.error().message);
    }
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
    if (kivo::Status opened = open_workspace_store(); !opened) {
        std::fprintf(stderr, "kivo-chat: %s\n", opened.error().message.c_str());
        return nullptr;
    }
    auto app = std::make_unique<ChatApp>(workspace_store()->document());
    app->services().store = workspace_store().get();
    if (const std::optional<std::string>& file = workspace_store()->path())
        app->services().workspace_search.set_document_file(*file);
    ChatState& state = app->state();
    state.live = true;
    state.clock = ListClock::local(now_seconds_or(reference_instant));
    // KIVO_CHAT_ACCESS=read gives a view-only window.
    state.permissions = kivo_ui::PermissionContext::from_environment();
    kivo_persist::Access access = workspace_store()->access();
    state.open_thread.reset();
    // The person at this machine, as peers will know them, and how the
    // transport their call media travels on is made when a call starts.
    std::optional<std::filesystem::path> data;
    if (auto dir = resolve_chat_data_dir(current_data_dir_lookups()); dir && !dir->empty()) data = *dir;
    LocalIdentity me = load_local_identity(identity_dir(data, access));
    state.local_user = me.user_id;
    state.local_name = me.display_name;
    state.local_initials = kivo_ui::initials_of(me.display_name);
    app->services().make_media = create_media_transport;
    // The window captures and plays for real; screenshots and tests keep the
    // media that does nothing.
    app->services().call_media = std::make_unique<LiveCallMedia>();
    // Other programs reach this window through the control socket of its
    // data directory; the window works on without one.
    (void)app->start_control();
    // Sync keeps files of its own in the data directory; a view-only window
    // writes none.
    if (data && access == kivo_persist::Access::ReadWrite) (void)app->start_sync(*data);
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
