#pragma once

// The one-time repair pass over a freshly opened workspace document: older
// versions stored the built-in demo media under "path" instead of "blob".

#include <cstddef>

#include "platform/crdt/document.h"

namespace chat {

inline constexpr std::size_t repair_max_channels = 256;
inline constexpr std::size_t repair_max_messages = 256;  // visited, across all channels
inline constexpr std::size_t repair_max_fixes = 32;
inline constexpr std::size_t repair_max_path_bytes = 256;

// Moves "kivo-demo://" paths of attachments without a blob into "blob", for
// at most repair_max_fixes attachments among the first messages visited;
// the rest wait for the next start. Returns how many were repaired. Writes
// go into the document's open transaction.
std::size_t repair_demo_attachments(crdt::Document& doc);

}  // namespace chat
