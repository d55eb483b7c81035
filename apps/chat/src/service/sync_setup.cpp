/*
 * Builds the sync service's options from the data directory, the wake and log callbacks, the
 * chat's blob key, the current blob store and the environment, and wraps a started service in
 * SyncHook. SyncHook::start returns null on every failure, including sync being off, so callers
 * only test the pointer. join_code combines a new invitation with the address the service reports
 * now.
 */
#include "apps/chat/src/service/sync_setup.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "platform/blobstore/global_store.h"
#include "platform/p2p/nat_settings.h"

namespace chat::service {

bool sync_enabled() {
    const char* value = std::getenv("KIVO_CHAT_SYNC");
    // Unset means on, and only the exact value "off" disables sync; "OFF" or "0" leave it on.
    return value == nullptr || std::string_view(value) != "off";
}

kivo::Result<kivo::sync::SyncOptions> sync_options(const std::filesystem::path& data_dir,
                                                   std::function<void()> wake, LogLine log) {
    kivo::sync::SyncOptions options;
    options.data_dir = data_dir;
    options.wake = std::move(wake);
    options.log = std::move(log);
    options.blob_key = blob_key;
    options.blobs = blobstore::current_store();
    // An unset or empty variable leaves the port at its default. "8080" is accepted, while "80x",
    // "0" and "70000" are rejected.
    if (const char* port = std::getenv("KIVO_CHAT_SYNC_PORT"); port && *port) {
        std::string_view text(port);
        unsigned value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
            return kivo::fail("KIVO_CHAT_SYNC_PORT must be a port number from 1 to 65535");
        options.port = static_cast<std::uint16_t>(value);
    }
    auto nat = kivo::p2p::nat_settings_from_environment();
    if (!nat) return kivo::fail(nat.error().message);
    options.nat = std::move(*nat);
    return options;
}

std::unique_ptr<SyncHook> SyncHook::start(const std::filesystem::path& data_dir, std::function<void()> wake,
                                          LogLine log) {
    // Sync being off returns null without a log line. Option and start failures are logged with a
    // "sync: " prefix.
    if (!sync_enabled()) return nullptr;
    auto options = sync_options(data_dir, std::move(wake), log);
    if (!options) {
        if (log) log("sync: " + options.error().message);
        return nullptr;
    }
    auto sync = kivo::sync::SyncService::start(std::move(*options));
    if (!sync) {
        if (log) log("sync: " + sync.error().message);
        return nullptr;
    }
    return std::unique_ptr<SyncHook>(new SyncHook(std::move(*sync), data_dir));
}

kivo::Result<std::string> SyncHook::join_code(std::int64_t now_seconds) const {
    // The invitation is created from the data directory at now_seconds. A failure there becomes
    // the result's error.
    auto secret = kivo::sync::create_invite(m_data_dir, now_seconds);
    if (!secret) return kivo::fail(secret.error().message);
    return kivo::sync::format_join_code({*secret, m_sync->address_json()});
}

}  // namespace chat::service
