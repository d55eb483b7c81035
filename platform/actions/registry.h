#pragma once

// The application's table from action kind to decoder and applier. Actions
// that arrive encoded (from other programs, from resource actions) are
// looked up here by kind, decoded, and applied to the document.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/actions/action_binding.h"
#include "platform/actions/action_error.h"
#include "platform/actions/encoded_action.h"

namespace kivo_actions {

using DispatchResult = kivo::Result<void, ActionError>;

class ActionRegistry {
public:
    template <class A>
    using Decoder = std::function<kivo::Result<A>(std::string_view)>;
    template <class A>
    using Applier = std::function<kivo::Status(const A&, crdt::Document&, const ApplyContext&)>;

    // Registers `kind`; a second registration of the same kind replaces the first.
    template <class A>
    void register_action(std::string kind, Decoder<A> decode, Applier<A> apply) {
        Entry entry;
        entry.check = [decode, kind](std::string_view payload) -> DispatchResult {
            auto decoded = decode(payload);
            if (!decoded)
                return kivo::Unexpected<ActionError>(
                    {ActionError::Code::Decode, kind, decoded.error().message});
            return {};
        };
        entry.run = [decode, apply, kind](std::string_view payload, crdt::Document& doc,
                                          const ApplyContext& cx) -> DispatchResult {
            auto decoded = decode(payload);
            if (!decoded)
                return kivo::Unexpected<ActionError>(
                    {ActionError::Code::Decode, kind, decoded.error().message});
            auto applied = apply(*decoded, doc, cx);
            if (!applied)
                return kivo::Unexpected<ActionError>(
                    {ActionError::Code::Apply, kind, applied.error().message});
            return {};
        };
        m_entries.insert_or_assign(std::move(kind), std::move(entry));
    }

    template <BoundAction A>
    void register_bound() {
        register_action<A>(std::string(ActionBinding<A>::kind), &ActionBinding<A>::decode,
                           &ActionBinding<A>::apply);
    }

    bool contains(std::string_view kind) const { return m_entries.find(kind) != m_entries.end(); }
    std::vector<std::string> kinds() const;

    // Decodes without applying: UnknownKind or Decode errors, else success.
    DispatchResult validate(const EncodedAction& action) const;
    // Decodes and applies. Nothing is applied when decoding fails.
    DispatchResult dispatch(const EncodedAction& action, crdt::Document& doc, const ApplyContext& cx) const;

private:
    struct Entry {
        std::function<DispatchResult(std::string_view)> check;
        std::function<DispatchResult(std::string_view, crdt::Document&, const ApplyContext&)> run;
    };
    std::map<std::string, Entry, std::less<>> m_entries;
};

}  // namespace kivo_actions
