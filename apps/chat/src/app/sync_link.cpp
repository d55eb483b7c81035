// The window's side of sync: started only for a data directory that is a
// member of a shared workspace (or has invited one), so a window used alone opens no network
// endpoint and shows no indicator.
#include <cstdio>
#include <ctime>

#include "apps/chat/src/app/chat_app.h"
#include "platform/persist/sync/sync_files.h"
#include "platform/ui/window.h"

namespace chat::app {

bool ChatApp::start_sync(const std::filesystem::path& data_dir) {
    auto members = kivo::sync::load_members(data_dir);
    if (!members) {
        std::fprintf(stderr, "kivo-chat: sync: %s\n", members.error().message.c_str());
        return false;
    }
    // An inviter syncs from its first invitation on, so that the joiner
    // finds it listening.
    if (members->empty() && !kivo::sync::has_open_invite(data_dir, std::time(nullptr))) return false;
    m_services.sync = service::SyncHook::start(
        data_dir, [] { kivo_ui::wake_ui_thread(); },
        [](const std::string& line) { std::fprintf(stderr, "kivo-chat: %s\n", line.c_str()); });
    if (!m_services.sync) return false;
    m_state.sync_status = m_services.sync->status_text();
    return true;
}

}  // namespace chat::app
