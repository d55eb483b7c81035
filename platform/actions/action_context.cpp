/*
 * Merges a caller's action context with a host's, so that the caller's non-empty fields always win
 * and the host fills only the gaps.
 */
#include "platform/actions/action_context.h"

namespace kivo_actions {

namespace {

// An empty string counts as unset, so a caller cannot deliberately clear a field the host
// provides.
void fill_if_empty(std::string& field, const std::string& fallback) {
    if (field.empty()) field = fallback;
}

}  // namespace

ActionContext ActionContext::enriched_by(const ActionContext& host_context) const {
    ActionContext merged = *this;
    fill_if_empty(merged.app_id, host_context.app_id);
    fill_if_empty(merged.app_name, host_context.app_name);
    fill_if_empty(merged.label, host_context.label);
    fill_if_empty(merged.host, host_context.host);
    // The target is taken whole from the host, and only when the caller gave none; the two
    // targets' fields are never mixed.
    if (!merged.target) merged.target = host_context.target;
    for (auto const& [name, value] : host_context.attributes)
        merged.attributes.emplace(name, value);  // keeps the caller's value
    return merged;
}

}  // namespace kivo_actions
