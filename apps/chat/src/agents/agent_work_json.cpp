/*
 * Converts agent work records to and from JSON. The to_json overloads build objects, and the
 * matching read_json overloads read them back, returning a failing status on a wrong type, a
 * missing member or an unknown tag. Work states and step outcomes are read in two passes: read_tag
 * takes the tag member, then a StructReader reads the members that variant carries. The encode and
 * decode functions wrap encode_record and decode_record, which call these overloads for nested
 * members. The tag arrays must stay in the same order as the variant alternatives, because tags
 * are looked up by variant index.
 */
#include "apps/chat/src/agents/agent_work_json.h"

#include <array>

namespace chat {

namespace {

// Indexed by variant index: "refused" is fifth because Refused is the fifth alternative of
// AgentWorkState. Reordering either the array or the variant changes the written tags.
constexpr std::array<std::string_view, 5> state_tags = {"taken", "waiting", "doing", "done", "refused"};
constexpr std::array<std::string_view, 4> outcome_tags = {"asked", "applied", "no_change", "refused"};

// Reads the tag member of an internally tagged value.
kivo::Result<std::string> read_tag(const Json& value, std::string_view tag, std::string_view enum_name) {
    if (!value.is_object())
        return kivo::fail(
            type_error(value, std::string("internally tagged enum ") + std::string(enum_name)).message);
    std::string name;
    StructReader reader(value, std::string("internally tagged enum ") + std::string(enum_name), 1);
    reader.required(tag, name);
    if (auto status = reader.finish(); !status) return kivo::fail(status.error().message);
    return name;
}

}  // namespace

// Only valid while the variant holds a value; index() is then between 0 and 4, and the array has
// five entries.
std::string_view state_tag(const AgentWorkState& state) {
    return state_tags[state.value.index()];
}
std::string_view outcome_tag(const AgentStepOutcome& outcome) {
    return outcome_tags[outcome.value.index()];
}

// The tag goes in the same object as the variant's members, so Doing{"x", "y"} becomes
// {"state":"doing","did":"x","about":"y"}. Taken and Refused write only the tag.
void to_json(Json& out, const AgentWorkState& state) {
    out = Json::object();
    out["state"] = std::string(state_tag(state));
    if (auto* waiting = std::get_if<AgentWorkState::Waiting>(&state.value)) {
        out["app"] = waiting->app;
    } else if (auto* doing = std::get_if<AgentWorkState::Doing>(&state.value)) {
        out["did"] = doing->did;
        out["about"] = doing->about;
    } else if (auto* done = std::get_if<AgentWorkState::Done>(&state.value)) {
        out["did"] = done->did;
    }
}

// Writes a bare string, which read_json for AgentRoute accepts back.
void to_json(Json& out, const AgentRoute& route) {
    out = route == AgentRoute::Model ? "model" : "floor";
}

void to_json(Json& out, const AgentReasoning& reasoning) {
    out = Json::object();
    out["route"] = reasoning.route;
    out["why"] = reasoning.why;
}

// Only Refused carries a member beside the tag.
void to_json(Json& out, const AgentStepOutcome& outcome) {
    out = Json::object();
    out["outcome"] = std::string(outcome_tag(outcome));
    if (auto* refused = std::get_if<AgentStepOutcome::Refused>(&outcome.value)) out["why"] = refused->why;
}

void to_json(Json& out, const AgentStep& step) {
    out = Json::object();
    out["id"] = step.id;
    out["sequence"] = step.sequence;
    out["resource"] = step.resource;
    out["label"] = step.label;
    // The outcome becomes a nested object that holds its own "outcome" tag.
    out["outcome"] = step.outcome;
}

// Reasoning is written only when present and the trace only when it is non-empty; read_json for
// AgentWork accepts both being absent.
void to_json(Json& out, const AgentWork& work) {
    out = Json::object();
    out["state"] = work.state;
    out["since"] = work.since;
    if (work.reasoning) out["reasoning"] = *work.reasoning;
    if (!work.trace.empty()) out["trace"] = work.trace;
}

void to_json(Json& out, const StoredAgentTransition& transition) {
    out = Json::object();
    out["state"] = transition.state;
    out["since"] = transition.since;
}

// The tag is read first, so a non-object or a missing "state" fails before any variant members are
// read.
kivo::Status read_json(const Json& value, AgentWorkState& out) {
    auto tag = read_tag(value, "state", "AgentWorkState");
    if (!tag) return kivo::fail(tag.error().message);
    // Tag-only variants need no second reader.
    if (*tag == "taken") {
        out.value = AgentWorkState::Taken{};
        return {};
    }
    if (*tag == "refused") {
        out.value = AgentWorkState::Refused{};
        return {};
    }
    // The count given to each StructReader is the number of members that variant reads: one here,
    // two for Doing.
    if (*tag == "waiting") {
        AgentWorkState::Waiting waiting;
        StructReader reader(value, "struct variant AgentWorkState::Waiting", 1);
        reader.required("app", waiting.app);
        if (auto status = reader.finish(); !status) return status;
        out.value = std::move(waiting);
        return {};
    }
    if (*tag == "doing") {
        AgentWorkState::Doing doing;
        StructReader reader(value, "struct variant AgentWorkState::Doing", 2);
        reader.required("did", doing.did);
        reader.required("about", doing.about);
        if (auto status = reader.finish(); !status) return status;
        out.value = std::move(doing);
        return {};
    }
    if (*tag == "done") {
        AgentWorkState::Done done;
        StructReader reader(value, "struct variant AgentWorkState::Done", 1);
        reader.required("did", done.did);
        if (auto status = reader.finish(); !status) return status;
        out.value = std::move(done);
        return {};
    }
    // A tag outside the five known ones is reported along with the list of accepted names.
    return kivo::fail(unknown_variant(*tag, {"taken", "waiting", "doing", "done", "refused"}).message);
}

// Reads a plain string first, so a non-string fails there, before the name is compared.
kivo::Status read_json(const Json& value, AgentRoute& out) {
    std::string name;
    if (auto status = read_json(value, name); !status) return status;
    if (name == "model") {
        out = AgentRoute::Model;
    } else if (name == "floor") {
        out = AgentRoute::Floor;
    } else {
        return kivo::fail(unknown_variant(name, {"model", "floor"}).message);
    }
    return {};
}

kivo::Status read_json(const Json& value, AgentReasoning& out) {
    StructReader reader(value, "struct AgentReasoning", 2);
    reader.required("route", out.route);
    reader.required("why", out.why);
    return reader.finish();
}

// The same two-step reading as AgentWorkState; only Refused reads a member after the tag.
kivo::Status read_json(const Json& value, AgentStepOutcome& out) {
    auto tag = read_tag(value, "outcome", "AgentStepOutcome");
    if (!tag) return kivo::fail(tag.error().message);
    if (*tag == "asked") {
        out.value = AgentStepOutcome::Asked{};
    } else if (*tag == "applied") {
        out.value = AgentStepOutcome::Applied{};
    } else if (*tag == "no_change") {
        out.value = AgentStepOutcome::NoChange{};
    } else if (*tag == "refused") {
        AgentStepOutcome::Refused refused;
        StructReader reader(value, "struct variant AgentStepOutcome::Refused", 1);
        reader.required("why", refused.why);
        if (auto status = reader.finish(); !status) return status;
        out.value = std::move(refused);
    } else {
        return kivo::fail(unknown_variant(*tag, {"asked", "applied", "no_change", "refused"}).message);
    }
    return {};
}

// id and sequence are reset before their defaulted reads, so a record without them gets an empty
// id and sequence 0 even when out held an earlier step.
kivo::Status read_json(const Json& value, AgentStep& out) {
    StructReader reader(value, "struct AgentStep", 5);
    out.id.clear();
    reader.defaulted("id", out.id);
    out.sequence = 0;
    reader.defaulted("sequence", out.sequence);
    reader.required("resource", out.resource);
    reader.required("label", out.label);
    reader.required("outcome", out.outcome);
    return reader.finish();
}

// The trace is cleared before its defaulted read, so a record without a trace decodes to an empty
// vector. This matches to_json leaving an empty trace out.
kivo::Status read_json(const Json& value, AgentWork& out) {
    StructReader reader(value, "struct AgentWork", 4);
    reader.required("state", out.state);
    reader.required("since", out.since);
    reader.optional("reasoning", out.reasoning);
    out.trace.clear();
    reader.defaulted("trace", out.trace);
    return reader.finish();
}

kivo::Status read_json(const Json& value, StoredAgentTransition& out) {
    StructReader reader(value, "struct StoredAgentTransition", 2);
    reader.required("state", out.state);
    reader.required("since", out.since);
    return reader.finish();
}

std::string encode_work(const AgentWork& work) {
    return encode_record(work);
}
kivo::Result<AgentWork> decode_work(std::string_view text) {
    return decode_record<AgentWork>(text);
}

std::string encode_transition(const StoredAgentTransition& transition) {
    return encode_record(transition);
}
kivo::Result<StoredAgentTransition> decode_transition(std::string_view text) {
    return decode_record<StoredAgentTransition>(text);
}

// An absent reasoning is written as the text "null", not as an object.
std::string encode_reasoning(const std::optional<AgentReasoning>& reasoning) {
    return reasoning ? encode_record(*reasoning) : std::string("null");
}
kivo::Result<AgentReasoning> decode_reasoning(std::string_view text) {
    return decode_record<AgentReasoning>(text);
}

std::string encode_outcome(const AgentStepOutcome& outcome) {
    return encode_record(outcome);
}
kivo::Result<AgentStepOutcome> decode_outcome(std::string_view text) {
    return decode_record<AgentStepOutcome>(text);
}

}  // namespace chat
