#pragma once

// How the chat program runs the sync service: its options from the
// environment and the chat's schema, and the few lines a frame loop needs.
//
// Environment:
//   KIVO_CHAT_SYNC=off        no sync at all (the window stays on this machine)
//   KIVO_CHAT_SYNC_PORT=N     the UDP port to listen on (default: the last one,
//                             else any free port)
//   KIVO_CHAT_STUN, KIVO_CHAT_TURN  STUN servers and a TURN relay, so that
//                             members behind NATs reach each other (see
//                             platform/p2p/nat_settings.h)
//
// A window wires it in like this:
//
//   auto sync = chat::service::SyncHook::start(data_dir, kivo_ui::wake_ui_thread, log);
//   ...at the top of every update, before the refresh:  sync->on_frame(doc);
//   ...beside the workspace name:                       sync->status_text()
//   ...when asked to invite (the control socket):       sync->join_code(now)

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/result.h"
#include "platform/crdt/document.h"
#include "platform/persist/sync/sync_service.h"

namespace chat::service {

using LogLine = std::function<void(const std::string&)>;

// The map key under which the chat's documents name attachment blobs.
inline constexpr const char* blob_key = "blob";

// Options for `data_dir` from the environment; an error for a bad port.
kivo::Result<kivo::sync::SyncOptions> sync_options(const std::filesystem::path& data_dir,
                                                   std::function<void()> wake, LogLine log);
// False when KIVO_CHAT_SYNC=off.
bool sync_enabled();

class SyncHook {
public:
    // Nothing when sync is off or cannot start (the reason is logged).
    static std::unique_ptr<SyncHook> start(const std::filesystem::path& data_dir, std::function<void()> wake,
                                           LogLine log);

    // At the frame boundary, on the document's thread.
    kivo::sync::PumpReport on_frame(crdt::Document& doc) { return m_sync->pump(doc); }
    // "offline" or "N peers".
    std::string status_text() const { return kivo::sync::status_text(m_sync->status()); }
    kivo::sync::SyncService& service() { return *m_sync; }
    // A join code with a fresh invitation (valid 24 h from `now_seconds`) and
    // the address this service listens on now, which is more current than
    // the one the data directory recorded at start (it may have learned its
    // public address since).
    kivo::Result<std::string> join_code(std::int64_t now_seconds) const;

private:
    SyncHook(std::unique_ptr<kivo::sync::SyncService> sync, std::filesystem::path data_dir)
        : m_sync(std::move(sync)), m_data_dir(std::move(data_dir)) {}
    std::unique_ptr<kivo::sync::SyncService> m_sync;
    std::filesystem::path m_data_dir;
};

}  // namespace chat::service
