#pragma once

// Whether a machine may take another's workspace when it joins.

#include "platform/crdt/document.h"

namespace chat::service {

// True when the document holds messages: two unrelated workspaces would
// hide each other's lists under the same keys, so such a machine does not
// join. One with only its first-start content (the seed, the local person)
// may; that content is kept as a backup file.
bool has_history_of_its_own(const crdt::Document& doc);

}  // namespace chat::service
