#pragma once

// How a typed action meets the framework. An application specialises
// ActionBinding for each action type it dispatches:
//
//   template <> struct kivo_actions::ActionBinding<chat::ChatAction> {
//       static constexpr std::string_view kind = "chat.action";
//       static std::string encode(const chat::ChatAction&);
//       static kivo::Result<chat::ChatAction> decode(std::string_view json);
//       static kivo::Status apply(const chat::ChatAction&, crdt::Document&, const ApplyContext&);
//   };

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/actions/action_context.h"
#include "platform/base/result.h"

namespace crdt {
class Document;
}

namespace kivo_actions {

// What an applier learns about the dispatch besides the action itself.
struct ApplyContext {
    std::span<const std::uint8_t> actor;  // the document's actor id
    const ActionContext& context;
};

template <class A>
struct ActionBinding;

template <class A>
concept BoundAction = requires(const A& action, std::string_view json, crdt::Document& doc,
                               const ApplyContext& cx) {
    { ActionBinding<A>::kind } -> std::convertible_to<std::string_view>;
    { ActionBinding<A>::encode(action) } -> std::convertible_to<std::string>;
    { ActionBinding<A>::decode(json) } -> std::same_as<kivo::Result<A>>;
    { ActionBinding<A>::apply(action, doc, cx) } -> std::same_as<kivo::Status>;
};

}  // namespace kivo_actions
