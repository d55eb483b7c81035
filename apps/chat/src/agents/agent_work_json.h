#pragma once

// JSON form of agent work records. The state and step outcome are tagged
// inside their own object ("state": {"state": "doing", ...}); the optional
// reasoning and an empty trace are left out of a record's object.

#include <optional>
#include <string>
#include <string_view>

#include "apps/chat/src/agents/agent_work.h"
#include "apps/chat/src/agents/record_json.h"

namespace chat {

void to_json(Json& out, const AgentWorkState& state);
void to_json(Json& out, const AgentRoute& route);
void to_json(Json& out, const AgentReasoning& reasoning);
void to_json(Json& out, const AgentStepOutcome& outcome);
void to_json(Json& out, const AgentStep& step);
void to_json(Json& out, const AgentWork& work);
void to_json(Json& out, const StoredAgentTransition& transition);

kivo::Status read_json(const Json& value, AgentWorkState& out);
kivo::Status read_json(const Json& value, AgentRoute& out);
kivo::Status read_json(const Json& value, AgentReasoning& out);
kivo::Status read_json(const Json& value, AgentStepOutcome& out);
kivo::Status read_json(const Json& value, AgentStep& out);
kivo::Status read_json(const Json& value, AgentWork& out);
kivo::Status read_json(const Json& value, StoredAgentTransition& out);

std::string encode_work(const AgentWork& work);
kivo::Result<AgentWork> decode_work(std::string_view text);

std::string encode_transition(const StoredAgentTransition& transition);
kivo::Result<StoredAgentTransition> decode_transition(std::string_view text);

// An absent reasoning is the text "null".
std::string encode_reasoning(const std::optional<AgentReasoning>& reasoning);
kivo::Result<AgentReasoning> decode_reasoning(std::string_view text);

std::string encode_outcome(const AgentStepOutcome& outcome);
kivo::Result<AgentStepOutcome> decode_outcome(std::string_view text);

// The tag texts ("taken", "no_change" ...), also used by the older stored layout.
std::string_view state_tag(const AgentWorkState& state);
std::string_view outcome_tag(const AgentStepOutcome& outcome);

}  // namespace chat
