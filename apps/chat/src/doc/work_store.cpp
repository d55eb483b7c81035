/*
 * Reads and writes the agent work record kept under a message's "work" map, accepting both the
 * current encoded fields and an older layout. read_work prefers the encoded transition and
 * reasoning strings and falls back to the legacy state map and reasoning map. It then rebuilds the
 * trace from step maps marked present, sorted by sequence. write_work reads the stored record
 * first and puts only the fields that differ from it. Steps missing from the new trace keep their
 * maps but are marked not present.
 */
#include "apps/chat/src/doc/work_store.h"

#include <algorithm>
#include <set>

#include "apps/chat/src/agents/agent_work_json.h"

namespace chat {

namespace {

// In the legacy layout, a state map's kind names the variant. An unknown or missing kind yields
// nullopt, and read_work then returns no work.
std::optional<AgentWorkState> read_legacy_state(const Document& doc, const ObjId& work) {
    auto state = get_map(doc, work, "state");
    if (!state) return std::nullopt;
    auto text = [&](std::string_view key) { return get_string(doc, *state, key).value_or(""); };
    std::string kind = text("kind");
    if (kind == "taken") return AgentWorkState{AgentWorkState::Taken{}};
    if (kind == "waiting") return AgentWorkState{AgentWorkState::Waiting{text("app")}};
    if (kind == "doing") return AgentWorkState{AgentWorkState::Doing{text("did"), text("about")}};
    if (kind == "done") return AgentWorkState{AgentWorkState::Done{text("did")}};
    if (kind == "refused") return AgentWorkState{AgentWorkState::Refused{}};
    return std::nullopt;
}

std::optional<AgentReasoning> read_stored_reasoning(const Document& doc, const ObjId& work) {
    // A legacy reasoning map takes precedence over the string field. It counts only when present
    // is true and route is model or floor.
    if (auto legacy = get_map(doc, work, "reasoning")) {
        if (!get_boolean(doc, *legacy, "present").value_or(false)) return std::nullopt;
        auto route = get_string(doc, *legacy, "route").value_or("");
        if (route != "model" && route != "floor") return std::nullopt;
        return AgentReasoning{route == "model" ? AgentRoute::Model : AgentRoute::Floor,
                              get_string(doc, *legacy, "why").value_or("")};
    }
    auto parsed = decode_reasoning(get_string(doc, work, "reasoning").value_or(""));
    if (!parsed) return std::nullopt;
    return *parsed;
}

std::optional<AgentStepOutcome> read_outcome(const Document& doc, const ObjId& step) {
    std::string stored = get_string(doc, step, "outcome").value_or("");
    // Encoded outcomes are tried first. The four plain words are the legacy form, and refused
    // takes its reason from a separate why field.
    if (auto parsed = decode_outcome(stored)) return *parsed;
    if (stored == "asked") return AgentStepOutcome{AgentStepOutcome::Asked{}};
    if (stored == "applied") return AgentStepOutcome{AgentStepOutcome::Applied{}};
    if (stored == "no_change") return AgentStepOutcome{AgentStepOutcome::NoChange{}};
    if (stored == "refused")
        return AgentStepOutcome{AgentStepOutcome::Refused{get_string(doc, step, "why").value_or("")}};
    return std::nullopt;
}

// Legacy trace keys are exactly eight ASCII digits, e.g. "00000042"; read_work gives such a step
// the id legacy_step_ followed by the key.
bool is_legacy_step_key(std::string_view key) {
    return key.size() == 8 &&
           std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

const AgentStep* find_step(const std::optional<AgentWork>& work, const std::string& id) {
    if (!work) return nullptr;
    for (const auto& step : work->trace) {
        if (step.id == id) return &step;
    }
    return nullptr;
}

}  // namespace

std::optional<AgentWork> read_work(const Document& doc, const ObjId& message) {
    auto work_map = get_map(doc, message, "work");
    if (!work_map) return std::nullopt;

    AgentWork work;
    if (auto transition = decode_transition(get_string(doc, *work_map, "transition").value_or(""))) {
        work.state = transition->state;
        work.since = transition->since;
    } else {
        auto state = read_legacy_state(doc, *work_map);
        // When neither form is readable, the whole record is treated as absent.
        if (!state) return std::nullopt;
        work.state = *state;
        work.since = get_integer(doc, *work_map, "since").value_or(0);
    }
    work.reasoning = read_stored_reasoning(doc, *work_map);

    if (auto trace = get_map(doc, *work_map, "trace")) {
        auto keys = doc.keys(*trace);
        // A failed key listing reads as an empty trace.
        for (const auto& key : keys ? *keys : std::vector<std::string>{}) {
            auto step_map = get_map(doc, *trace, key);
            // Skips steps marked not present, which write_work leaves behind, and steps whose
            // outcome cannot be read.
            if (!step_map || !get_boolean(doc, *step_map, "present").value_or(false)) continue;
            auto outcome = read_outcome(doc, *step_map);
            if (!outcome) continue;
            AgentStep step;
            step.id = is_legacy_step_key(key) ? "legacy_step_" + key : key;
            // A negative stored sequence is clamped to 0 before the unsigned cast, e.g. -3 becomes
            // 0 instead of a huge value.
            step.sequence = static_cast<std::uint64_t>(
                std::max<std::int64_t>(0, get_integer(doc, *step_map, "sequence").value_or(0)));
            step.resource = get_string(doc, *step_map, "resource").value_or("");
            step.label = get_string(doc, *step_map, "label").value_or("");
            step.outcome = std::move(*outcome);
            work.trace.push_back(std::move(step));
        }
        // The stable sort keeps the key-listing order among steps with equal sequence.
        std::stable_sort(work.trace.begin(), work.trace.end(),
                         [](const AgentStep& a, const AgentStep& b) { return a.sequence < b.sequence; });
    }
    return work;
}

void write_work(Document& doc, const ObjId& message, const AgentWork& work) {
    // Read before ensure_map, so a message without work compares as absent and every field gets
    // written.
    auto stored = read_work(doc, message);
    ObjId work_map = ensure_map(doc, message, "work");

    // Rewritten only when state or since changed. A legacy record that reads back with equal
    // values keeps its state map and gets no transition string.
    if (!stored || stored->state != work.state || stored->since != work.since) {
        put_string(doc, work_map, "transition", encode_transition({work.state, work.since}));
    }
    if (!stored || stored->reasoning != work.reasoning) {
        put_string(doc, work_map, "reasoning", encode_reasoning(work.reasoning));
    }

    ObjId trace = ensure_map(doc, work_map, "trace");
    std::set<std::string> current;
    for (const auto& step : work.trace) {
        current.insert(step.id);
        const AgentStep* old = find_step(stored, step.id);
        // A step equal to the stored one writes nothing.
        if (old && *old == step) continue;
        bool existed = get_map(doc, trace, step.id).has_value();
        ObjId step_map = ensure_map(doc, trace, step.id);
        put_boolean(doc, step_map, "present", true);
        // Sequence, resource and label are written only when the step map is new; an existing map
        // only gets present and outcome updated.
        if (!existed) {
            put_integer(doc, step_map, "sequence", static_cast<std::int64_t>(step.sequence));
            put_string(doc, step_map, "resource", step.resource);
            put_string(doc, step_map, "label", step.label);
        }
        if (!old || old->outcome != step.outcome)
            put_string(doc, step_map, "outcome", encode_outcome(step.outcome));
    }

    // Steps dropped from work.trace are marked not present instead of being deleted, so read_work
    // skips them; a later write with the same id sets present again.
    auto keys = doc.keys(trace);
    for (const auto& key : keys ? *keys : std::vector<std::string>{}) {
        if (current.contains(key)) continue;
        if (auto step_map = get_map(doc, trace, key)) put_boolean(doc, *step_map, "present", false);
    }
}

}  // namespace chat
