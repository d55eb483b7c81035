/*
 * Binds ChatAction into the action framework: encoding and decoding go through the chat JSON
 * codec, and applying goes through apply_chat_action. IndexedChatAction shares the "chat.action"
 * kind and encodes as its wrapped action, so a journal holds plain chat actions. Decoding an
 * IndexedChatAction always fails. target_of maps each variant to a label, a target kind and an id.
 * action_context_for turns that into the context that both dispatch overloads hand to the host.
 */
#include "apps/chat/src/actions/dispatch.h"

#include <type_traits>

#include "apps/chat/src/doc/apply_action.h"
#include "apps/chat/src/records/action_json.h"
#include "platform/actions/humanize.h"

std::string kivo_actions::ActionBinding<chat::ChatAction>::encode(const chat::ChatAction& action) {
    return chat::encode_action(action);
}

kivo::Result<chat::ChatAction> kivo_actions::ActionBinding<chat::ChatAction>::decode(std::string_view json) {
    return chat::decode_action(json);
}

kivo::Status kivo_actions::ActionBinding<chat::ChatAction>::apply(const chat::ChatAction& action,
                                                                  crdt::Document& doc, const ApplyContext&) {
    return chat::apply_chat_action(doc, action);
}

std::string kivo_actions::ActionBinding<chat::IndexedChatAction>::encode(
    const chat::IndexedChatAction& action) {
    // Dereferences the wrapped pointer, so `action` must be non-null for as long as the host uses
    // it.
    return chat::encode_action(*action.action);
}

kivo::Result<chat::IndexedChatAction> kivo_actions::ActionBinding<chat::IndexedChatAction>::decode(
    std::string_view) {
    // Always fails, so an encoded payload can only come back as a plain ChatAction.
    return kivo::fail("an indexed chat action is never decoded; decode a chat.action");
}

kivo::Status kivo_actions::ActionBinding<chat::IndexedChatAction>::apply(
    const chat::IndexedChatAction& action, crdt::Document& doc, const ApplyContext&) {
    // Both pointers point at the caller's arguments and stay valid only during the dispatch call.
    return chat::apply_chat_action(doc, *action.action, *action.ids);
}

namespace chat {

namespace {

// `label` and `kind` always view string literals. `id` is a copy, because it comes from the
// action.
struct Target {
    std::string_view label;
    std::string_view kind;
    std::string id;
};

Target target_of(const ChatAction& action) {
    return std::visit(
        [](const auto& a) -> Target {
            using T = std::decay_t<decltype(a)>;
            using A = ChatAction;
            // Every variant needs its own branch. A variant left out falls into the final else,
            // and the static_assert there stops it compiling.
            if constexpr (std::is_same_v<T, A::SendMessage>)
                return {"Send message", "chat.message", a.id};
            else if constexpr (std::is_same_v<T, A::EditMessage>)
                return {"Edit message", "chat.message", a.id};
            else if constexpr (std::is_same_v<T, A::DeleteMessage>)
                return {"Delete message", "chat.message", a.id};
            else if constexpr (std::is_same_v<T, A::AddReaction>)
                return {"Add reaction", "chat.message", a.msg};
            else if constexpr (std::is_same_v<T, A::RemoveReaction>)
                return {"Remove reaction", "chat.message", a.msg};
            else if constexpr (std::is_same_v<T, A::PinMessage>)
                return {a.pinned ? "Pin message" : "Unpin message", "chat.message", a.msg};
            else if constexpr (std::is_same_v<T, A::CreateChannel>)
                return {"Create channel", "chat.channel", a.id};
            else if constexpr (std::is_same_v<T, A::CreateCategory>)
                return {"Create category", "chat.category", a.id};
            else if constexpr (std::is_same_v<T, A::RenameCategory>)
                return {"Rename category", "chat.category", a.id};
            else if constexpr (std::is_same_v<T, A::DeleteCategory>)
                return {"Delete category", "chat.category", a.id};
            else if constexpr (std::is_same_v<T, A::SetCategoryCollapsed>)
                return {a.collapsed ? "Collapse category" : "Expand category", "chat.category", a.id};
            else if constexpr (std::is_same_v<T, A::ReorderChannel>)
                return {a.up ? "Move channel up" : "Move channel down", "chat.channel", a.id};
            else if constexpr (std::is_same_v<T, A::RenameChannel>)
                return {"Rename channel", "chat.channel", a.id};
            else if constexpr (std::is_same_v<T, A::DeleteChannel>)
                return {"Delete channel", "chat.channel", a.id};
            else if constexpr (std::is_same_v<T, A::ArchiveChannel>)
                return {a.archived ? "Archive channel" : "Unarchive channel", "chat.channel", a.id};
            else if constexpr (std::is_same_v<T, A::MarkRead>)
                return {"Mark channel read", "chat.channel", a.channel};
            else if constexpr (std::is_same_v<T, A::SetAgentWork>)
                return {"Update agent work", "chat.message", a.msg};
            else if constexpr (std::is_same_v<T, A::JoinCall>)
                return {"Join call", "chat.call", a.channel};
            else if constexpr (std::is_same_v<T, A::LeaveCall>)
                return {"Leave call", "chat.call", a.channel};
            else if constexpr (std::is_same_v<T, A::SetCallState>)
                return {"Update call state", "chat.call", a.channel};
            else if constexpr (std::is_same_v<T, A::SetScreenShare>)
                return {a.sharing ? "Start presenting" : "Stop presenting", "chat.call", a.channel};
            else {
                // Only SetCallTicket may reach here; any other type fails to compile.
                static_assert(std::is_same_v<T, A::SetCallTicket>);
                return {"Update call connection", "chat.call", a.channel};
            }
        },
        action.value);
}

}  // namespace

// Derived from the variant name, not from target_of. For example, SetCallTicket gives "Set call
// ticket", while its context label is "Update call connection".
std::string humanized_label(const ChatAction& action) {
    return kivo_actions::humanize_identifier(variant_name(action));
}

kivo_actions::ActionContext action_context_for(const ChatAction& action) {
    kivo_actions::ActionContext context;
    context.app_id = action_app_id;
    context.app_name = action_app_name;
    auto const target = target_of(action);
    context.label = target.label;
    // The address is "kind:id", for example "chat.message:m_1". The title is "Message" for
    // messages and the bare id for every other kind.
    context.target =
        kivo_actions::TargetResource{std::string(target.kind), std::string(target.kind) + ":" + target.id,
                                     target.kind == "chat.message" ? std::string("Message") : target.id};
    return context;
}

void dispatch_chat_action(kivo_actions::ActionHost& host, Document& doc, const ChatAction& action) {
    host.dispatch_with_context(doc, kivo_actions::ActionBinding<ChatAction>::kind, action,
                               action_context_for(action));
}

void dispatch_chat_action(kivo_actions::ActionHost& host, Document& doc, const ChatAction& action,
                          MessageIds& ids) {
    // The temporary wrapper holds addresses of `action` and `ids`, which outlive the call. The
    // kind is the same, so the host records it as "chat.action".
    host.dispatch_with_context(doc, kivo_actions::ActionBinding<IndexedChatAction>::kind,
                               IndexedChatAction{&action, &ids}, action_context_for(action));
}

void register_chat_actions(kivo_actions::ActionRegistry& registry) {
    // Only ChatAction is registered. An encoded "chat.action" therefore always decodes through
    // ChatAction, never through IndexedChatAction.
    registry.register_bound<ChatAction>();
}

}  // namespace chat
