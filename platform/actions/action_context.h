#pragma once

// Who dispatched an action, on what, and under which label. Callers fill
// what they know; the host adds what it knows with `enriched_by`.

#include <map>
#include <optional>
#include <string>

namespace kivo_actions {

struct TargetResource {
    std::string kind;     // "chat.message"
    std::string address;  // "chat.message:m_1"
    std::string title;    // shown by hosts that list recent actions

    bool operator==(const TargetResource&) const = default;
};

struct ActionContext {
    std::string app_id;    // reverse-domain identifier of the dispatching application
    std::string app_name;  // its display name
    std::string label;     // what the action does, for logs and undo lists
    std::optional<TargetResource> target;
    std::string host;                               // the host that carried the action, filled by the host
    std::map<std::string, std::string> attributes;  // anything else, by name

    // One context from this one (the caller's) and the host's: every field
    // the caller left empty is taken from `host`; attributes are merged,
    // the caller's value winning on equal names.
    ActionContext enriched_by(const ActionContext& host) const;

    bool operator==(const ActionContext&) const = default;
};

}  // namespace kivo_actions
