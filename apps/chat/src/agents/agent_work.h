#pragma once

// The record of work a software agent does in answer to a message: the
// state it is in and since when, why it chose its route, and the trace of
// the steps it performed on the application's resources.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace chat {

struct AgentWorkState {
    struct Taken {
        bool operator==(const Taken&) const = default;
    };
    struct Waiting {
        std::string app;
        bool operator==(const Waiting&) const = default;
    };
    struct Doing {
        std::string did;
        std::string about;
        bool operator==(const Doing&) const = default;
    };
    struct Done {
        std::string did;
        bool operator==(const Done&) const = default;
    };
    struct Refused {
        bool operator==(const Refused&) const = default;
    };

    std::variant<Taken, Waiting, Doing, Done, Refused> value;
    bool operator==(const AgentWorkState&) const = default;
};

enum class AgentRoute { Model, Floor };

struct AgentReasoning {
    AgentRoute route = AgentRoute::Model;
    std::string why;
    bool operator==(const AgentReasoning&) const = default;
};

struct AgentStepOutcome {
    struct Asked {
        bool operator==(const Asked&) const = default;
    };
    struct Applied {
        bool operator==(const Applied&) const = default;
    };
    struct NoChange {
        bool operator==(const NoChange&) const = default;
    };
    struct Refused {
        std::string why;
        bool operator==(const Refused&) const = default;
    };

    std::variant<Asked, Applied, NoChange, Refused> value;
    bool operator==(const AgentStepOutcome&) const = default;
};

struct AgentStep {
    std::string id;              // unique within the trace
    std::uint64_t sequence = 0;  // the step's position
    std::string resource;        // address of the resource the step acted on
    std::string label;
    AgentStepOutcome outcome;
    bool operator==(const AgentStep&) const = default;
};

struct AgentWork {
    AgentWorkState state;
    std::int64_t since = 0;  // when the current state began; stored and compared unchanged
    std::optional<AgentReasoning> reasoning;
    std::vector<AgentStep> trace;  // in step order
    bool operator==(const AgentWork&) const = default;
};

// The unit in which a record's state and its start time are stored, so that
// two writers never leave a mixture of their fields.
struct StoredAgentTransition {
    AgentWorkState state;
    std::int64_t since = 0;
    bool operator==(const StoredAgentTransition&) const = default;
};

}  // namespace chat
