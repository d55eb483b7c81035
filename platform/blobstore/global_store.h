#pragma once

// The process-wide blob store. The program installs one store at start,
// before any other thread runs; afterwards these functions reach it from any
// thread without a handle. Without a store every write fails, every read
// finds nothing and every state is Unavailable.

#include <memory>

#include "platform/blobstore/fs_blob_store.h"
#include "platform/blobstore/sniff.h"

namespace blobstore {

// Shared because image loaders and background jobs keep using the store
// while the program may replace it (tests do).
void set_store(std::shared_ptr<FsBlobStore> store);
std::shared_ptr<FsBlobStore> current_store();

kivo::Result<std::string> put(std::span<const std::uint8_t> bytes);
kivo::Result<std::string> put_checked(std::span<const std::uint8_t> bytes, std::string_view expected_id);
kivo::Result<Bytes> get(std::string_view id);
bool has(std::string_view id);
BlobState state(std::string_view id);

}  // namespace blobstore
