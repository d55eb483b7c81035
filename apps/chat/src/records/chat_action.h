/*
 * Each action is a plain aggregate whose defaulted operator== compares members in order.
 * ChatAction wraps all twenty-two in one std::variant, whose defaulted equality also requires the
 * same alternative. The JSON codec writes members in declaration order and the positional form
 * reads them by position. Reordering or inserting fields therefore changes the external form just
 * as reordering variants does. variant_name and is_destructive classify a ChatAction by its
 * alternative.
 */
#pragma once

// Every change the program makes to the workspace document, as a plain
// serialisable value. The variant order is part of the external form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "apps/chat/src/agents/agent_work.h"
#include "apps/chat/src/records/records.h"

namespace chat {

// The variants of ChatAction; use them by their ChatAction:: names.
namespace action {

// The decoder reports a missing ts. parent, attachment, mentions and reference may be left out and
// then decode as unset or empty.
struct SendMessage {
    std::string channel;
    std::string id;
    std::string author;
    // The full int64 range round-trips, including the minimum.
    std::int64_t ts = 0;
    std::string text;
    std::optional<std::string> parent;
    // In JSON this is externally tagged as one of Image, Video or File. Any other tag is an
    // unknown-variant error.
    std::optional<Attachment> attachment;
    std::vector<Mention> mentions;
    std::optional<ResourceRef> reference;
    bool operator==(const SendMessage&) const = default;
};
// Here text comes before ts, unlike in SendMessage, and the positional form follows this order.
struct EditMessage {
    std::string channel;
    std::string id;
    std::string text;
    std::int64_t ts = 0;
    bool operator==(const EditMessage&) const = default;
};
struct DeleteMessage {
    std::string channel;
    std::string id;
    bool operator==(const DeleteMessage&) const = default;
};
struct AddReaction {
    std::string channel;
    std::string msg;
    std::string emoji;
    std::string user;
    bool operator==(const AddReaction&) const = default;
};
struct RemoveReaction {
    std::string channel;
    std::string msg;
    std::string emoji;
    std::string user;
    bool operator==(const RemoveReaction&) const = default;
};
struct PinMessage {
    std::string channel;
    std::string msg;
    // Decodes only from a JSON boolean; a string such as "yes" is an error.
    bool pinned = false;
    bool operator==(const PinMessage&) const = default;
};
// kind decodes only from Text or Voice. An empty category string is still written out.
struct CreateChannel {
    std::string workspace;
    std::string category;
    std::string id;
    std::string name;
    ChannelKind kind = ChannelKind::Text;
    bool operator==(const CreateChannel&) const = default;
};
struct CreateCategory {
    std::string workspace;
    std::string id;
    std::string name;
    bool operator==(const CreateCategory&) const = default;
};
struct RenameCategory {
    std::string id;
    std::string name;
    bool operator==(const RenameCategory&) const = default;
};
struct DeleteCategory {
    std::string id;
    bool operator==(const DeleteCategory&) const = default;
};
struct SetCategoryCollapsed {
    std::string id;
    bool collapsed = false;
    bool operator==(const SetCategoryCollapsed&) const = default;
};
struct ReorderChannel {
    std::string id;
    bool up = false;
    bool operator==(const ReorderChannel&) const = default;
};
struct RenameChannel {
    std::string id;
    std::string name;
    bool operator==(const RenameChannel&) const = default;
};
struct DeleteChannel {
    std::string id;
    bool operator==(const DeleteChannel&) const = default;
};
struct ArchiveChannel {
    std::string id;
    bool archived = false;
    bool operator==(const ArchiveChannel&) const = default;
};
struct MarkRead {
    std::string channel;
    std::string user;
    // Decodes only from an integer within int64, so 2^63 and fractional numbers are errors.
    std::int64_t count = 0;
    bool operator==(const MarkRead&) const = default;
};
// say may be unset. work round-trips with its state, reasoning and trace.
struct SetAgentWork {
    std::string channel;
    std::string msg;
    AgentWork work;
    std::optional<std::string> say;
    bool operator==(const SetAgentWork&) const = default;
};
struct JoinCall {
    std::string channel;
    std::string user;
    bool operator==(const JoinCall&) const = default;
};
struct LeaveCall {
    std::string channel;
    std::string user;
    bool operator==(const LeaveCall&) const = default;
};
// All four flags must be present when decoding, despite their default initializers; a missing
// audio_only is an error.
struct SetCallState {
    std::string channel;
    std::string user;
    bool talking = false;
    bool muted = false;
    bool deafened = false;
    bool audio_only = false;
    bool operator==(const SetCallState&) const = default;
};
struct SetScreenShare {
    std::string channel;
    std::string user;
    bool sharing = false;
    bool operator==(const SetScreenShare&) const = default;
};
struct SetCallTicket {
    std::string channel;
    std::string user;
    // Kept as an opaque string, even when it holds JSON text, and written as a JSON string.
    std::string ticket;
    bool operator==(const SetCallTicket&) const = default;
};

}  // namespace action

// The aliases let callers write ChatAction::SendMessage. The alternative order of value fixes
// value.index() and the order in which decoder messages list variants.
struct ChatAction {
    using SendMessage = action::SendMessage;
    using EditMessage = action::EditMessage;
    using DeleteMessage = action::DeleteMessage;
    using AddReaction = action::AddReaction;
    using RemoveReaction = action::RemoveReaction;
    using PinMessage = action::PinMessage;
    using CreateChannel = action::CreateChannel;
    using CreateCategory = action::CreateCategory;
    using RenameCategory = action::RenameCategory;
    using DeleteCategory = action::DeleteCategory;
    using SetCategoryCollapsed = action::SetCategoryCollapsed;
    using ReorderChannel = action::ReorderChannel;
    using RenameChannel = action::RenameChannel;
    using DeleteChannel = action::DeleteChannel;
    using ArchiveChannel = action::ArchiveChannel;
    using MarkRead = action::MarkRead;
    using SetAgentWork = action::SetAgentWork;
    using JoinCall = action::JoinCall;
    using LeaveCall = action::LeaveCall;
    using SetCallState = action::SetCallState;
    using SetScreenShare = action::SetScreenShare;
    using SetCallTicket = action::SetCallTicket;

    std::variant<SendMessage, EditMessage, DeleteMessage, AddReaction, RemoveReaction, PinMessage,
                 CreateChannel, CreateCategory, RenameCategory, DeleteCategory, SetCategoryCollapsed,
                 ReorderChannel, RenameChannel, DeleteChannel, ArchiveChannel, MarkRead, SetAgentWork,
                 JoinCall, LeaveCall, SetCallState, SetScreenShare, SetCallTicket>
        value;
    bool operator==(const ChatAction&) const = default;
};

// "SendMessage", "DeleteChannel" ...: the variant's name in the JSON form.
std::string_view variant_name(const ChatAction& action);

// Only deleting a message, category or channel destroys data.
bool is_destructive(const ChatAction& action);

}  // namespace chat
