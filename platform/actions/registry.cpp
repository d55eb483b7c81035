/*
 * Finds encoded actions by kind and hands their payload to the entry's check or run closure. An
 * unknown kind returns an UnknownKind error with an empty message.
 */
#include "platform/actions/registry.h"

namespace kivo_actions {

std::vector<std::string> ActionRegistry::kinds() const {
    std::vector<std::string> out;
    // The kinds come out in sorted order because the table is an ordered map.
    for (auto const& [kind, entry] : m_entries) out.push_back(kind);
    return out;
}

DispatchResult ActionRegistry::validate(const EncodedAction& action) const {
    auto it = m_entries.find(action.kind);
    if (it == m_entries.end())
        return kivo::Unexpected<ActionError>({ActionError::Code::UnknownKind, action.kind, {}});
    return it->second.check(action.payload);
}

DispatchResult ActionRegistry::dispatch(const EncodedAction& action, crdt::Document& doc,
                                        const ApplyContext& cx) const {
    auto it = m_entries.find(action.kind);
    if (it == m_entries.end())
        return kivo::Unexpected<ActionError>({ActionError::Code::UnknownKind, action.kind, {}});
    // run decodes before it applies, so a decode failure leaves the document unchanged.
    return it->second.run(action.payload, doc, cx);
}

}  // namespace kivo_actions
