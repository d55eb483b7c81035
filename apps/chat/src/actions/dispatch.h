#pragma once

// The single entry through which gestures change the workspace document,
// and the "chat.action" kind the framework decodes for other programs.

#include <string>
#include <string_view>

#include "apps/chat/src/doc/fields.h"
#include "apps/chat/src/doc/message_ids.h"
#include "apps/chat/src/records/chat_action.h"
#include "platform/actions/action_host.h"
#include "platform/actions/registry.h"

template <>
struct kivo_actions::ActionBinding<chat::ChatAction> {
    static constexpr std::string_view kind = "chat.action";
    static std::string encode(const chat::ChatAction& action);
    static kivo::Result<chat::ChatAction> decode(std::string_view json);
    static kivo::Status apply(const chat::ChatAction& action, crdt::Document& doc, const ApplyContext& cx);
};

namespace chat {

// A ChatAction with the message ids its dispatcher keeps for the document,
// so that a send checks its id without reading every message. It travels
// only from dispatch_chat_action to the applier and is never decoded:
// encoded, it is the ChatAction itself.
struct IndexedChatAction {
    const ChatAction* action = nullptr;
    MessageIds* ids = nullptr;
};

}  // namespace chat

template <>
struct kivo_actions::ActionBinding<chat::IndexedChatAction> {
    static constexpr std::string_view kind = "chat.action";
    static std::string encode(const chat::IndexedChatAction& action);
    static kivo::Result<chat::IndexedChatAction> decode(std::string_view json);
    static kivo::Status apply(const chat::IndexedChatAction& action, crdt::Document& doc,
                              const ApplyContext& cx);
};

namespace chat {

// The action-context identity of this application (not the launch id).
inline constexpr std::string_view action_app_id = "app.kivo.Chat";
inline constexpr std::string_view action_app_name = "Chat";

// The label the framework derives from the variant name ("Send message").
std::string humanized_label(const ChatAction& action);

// The context a dispatched action carries: application, label and target.
kivo_actions::ActionContext action_context_for(const ChatAction& action);

// Fire and forget: the host applies the action and logs a failure as the
// warning "action dispatch failed"; the caller learns nothing.
void dispatch_chat_action(kivo_actions::ActionHost& host, Document& doc, const ChatAction& action);
// The same with the message ids the caller keeps for `doc`.
void dispatch_chat_action(kivo_actions::ActionHost& host, Document& doc, const ChatAction& action,
                          MessageIds& ids);

// Registers the "chat.action" decoder and applier.
void register_chat_actions(kivo_actions::ActionRegistry& registry);

}  // namespace chat
