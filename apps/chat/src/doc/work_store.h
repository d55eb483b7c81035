#pragma once

// Agent work records inside a message map, under "work": the state and its
// start time as one JSON string ("transition"), the reasoning as another,
// and one map per step id under "trace" so that steps added by different
// replicas all survive. Steps are never deleted, only marked not present.

#include <optional>

#include "apps/chat/src/agents/agent_work.h"
#include "apps/chat/src/doc/fields.h"

namespace chat {

// Writes only what differs from the stored record.
void write_work(Document& doc, const ObjId& message, const AgentWork& work);

// The stored record, also from the older layout (a "state" map, "since"
// beside it, a "reasoning" map and bare outcome tags under eight-digit
// step keys). None when the message has no readable record.
std::optional<AgentWork> read_work(const Document& doc, const ObjId& message);

}  // namespace chat
