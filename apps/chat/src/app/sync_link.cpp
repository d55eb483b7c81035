// The window's side of sync: started only for a data directory that is a
// member of a shared workspace (or has invited one), so a window used alone opens no network
// endpoint and shows no indicator.
#include <cstdio>
#include <ctime>

#include "apps/chat/src/app/chat_app.h"
#include "platform/persist/sync/sync_files.h"
#include "platform/ui/window.h"

namespace chat::app {

namespace {

service::LogLine stderr_log() {
    return [](const std::string& line) { std::fprintf(stderr, "kivo-chat: %s\n", line.c_str()); };
}

}  // namespace

bool ChatApp::start_sync(const std::filesystem::path& data_dir) {
    m_services.sync_dir = data_dir;
    auto members = kivo::sync::load_members(data_dir);
    if (!members) {
        std::fprintf(stderr, "kivo-chat: sync: %s\n", members.error().message.c_str());
        return false;
    }
    // An inviter syncs from its first invitation on, so that the joiner
    // finds it listening.
    if (members->empty() && !kivo::sync::has_open_invite(data_dir, std::time(nullptr))) return false;
    m_services.sync = service::SyncHook::start(
        data_dir, [] { kivo_ui::wake_ui_thread(); }, stderr_log());
    if (!m_services.sync) return false;
    m_state.sync_status = m_services.sync->status_text();
    return true;
}

kivo::Result<std::string> ChatApp::invite() {
    if (!m_state.may_write()) return kivo::fail(std::string(control::view_only_error));
    if (!m_services.sync) {
        if (!m_services.sync_dir) return kivo::fail("this window keeps no data directory to sync from");
        if (!service::sync_enabled()) return kivo::fail("sync is off here (KIVO_CHAT_SYNC=off)");
        m_services.sync = service::SyncHook::start(
            *m_services.sync_dir, [] { kivo_ui::wake_ui_thread(); }, stderr_log());
        if (!m_services.sync) return kivo::fail("sync cannot start here; the window's log says why");
        m_state.sync_status = m_services.sync->status_text();
    }
    return m_services.sync->join_code(std::time(nullptr));
}

}  // namespace chat::app
