#pragma once

// The encoding of a list of operations, shared by the canonical change
// encoding (actors numbered per change) and the document's compact history
// (actors numbered per document).

#include <functional>
#include <vector>

#include "platform/base/result.h"
#include "platform/crdt/change.h"
#include "platform/crdt/encoding.h"

namespace crdt {

using ActorToIndex = std::function<std::uint64_t(const ActorId&)>;
using IndexToActor = std::function<bool(std::uint64_t, ActorId&)>;

void write_ops(Writer& w, const std::vector<Op>& ops, const ActorToIndex& index);
// Validates as it reads: unknown actions, kinds or actors, bad UTF-8, empty
// insertions and deletions are errors.
kivo::Status read_ops(Reader& r, std::uint64_t count, std::vector<Op>& ops, const IndexToActor& actor_at);

}  // namespace crdt
