#pragma once

// The read-model records as JSON objects, members named like the record
// fields; used by tools that print the model.

#include "apps/chat/src/agents/record_json.h"
#include "apps/chat/src/doc/read_model.h"

namespace chat {

void to_json(Json& out, const WorkspaceInfo& workspace);
void to_json(Json& out, const CategoryInfo& category);
void to_json(Json& out, const ChannelInfo& channel);
void to_json(Json& out, const PersonInfo& person);
void to_json(Json& out, const CallParticipant& participant);
void to_json(Json& out, const EditRecord& edit);
void to_json(Json& out, const ReactionGroup& group);
void to_json(Json& out, const MessageInfo& message);

}  // namespace chat
