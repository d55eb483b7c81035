/*
 * Keeps one shared FsBlobStore behind a mutex and forwards each free function to it. Each wrapper
 * first copies the shared_ptr under the lock, so a store replaced by set_store mid-call stays
 * alive until that call returns. The lock is never held during the store's disk work.
 */
#include "platform/blobstore/global_store.h"

#include <mutex>

namespace blobstore {
namespace {

// Held only to copy the pointer, never across a store operation.
std::mutex g_mutex;
std::shared_ptr<FsBlobStore> g_store;

}  // namespace

void set_store(std::shared_ptr<FsBlobStore> store) {
    std::lock_guard lock(g_mutex);
    g_store = std::move(store);
}

std::shared_ptr<FsBlobStore> current_store() {
    std::lock_guard lock(g_mutex);
    return g_store;
}

kivo::Result<std::string> put(std::span<const std::uint8_t> bytes) {
    auto store = current_store();
    if (!store) return kivo::fail("no blob store is installed");
    return store->put(bytes);
}

kivo::Result<std::string> put_checked(std::span<const std::uint8_t> bytes, std::string_view expected_id) {
    auto store = current_store();
    if (!store) return kivo::fail("no blob store is installed");
    return store->put_checked(bytes, expected_id);
}

kivo::Result<Bytes> get(std::string_view id) {
    auto store = current_store();
    if (!store) return kivo::fail("no blob store is installed");
    return store->get(id);
}

// With no store installed, nothing is present, which is consistent with get failing.
bool has(std::string_view id) {
    auto store = current_store();
    return store && store->has(id);
}

BlobState state(std::string_view id) {
    auto store = current_store();
    return store ? store->state(id) : BlobState::Unavailable;
}

}  // namespace blobstore
