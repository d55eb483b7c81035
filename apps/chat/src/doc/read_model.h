#pragma once

// The read model: plain records built from the workspace document, with
// the defaults for absent keys and a fixed order. Queries never change the
// document and never fail; whatever is missing or of the wrong kind reads
// as its default.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/src/agents/agent_work.h"
#include "apps/chat/src/doc/fields.h"
#include "apps/chat/src/records/records.h"

namespace chat {

struct WorkspaceInfo {
    std::string id;
    std::string name;
    std::string glyph;
    std::int64_t color_idx = 0;
    std::uint32_t order = 0;
    bool operator==(const WorkspaceInfo&) const = default;
};

struct CategoryInfo {
    std::string id;
    std::string workspace;
    std::string name;
    std::uint32_t order = 0;
    bool collapsed = false;
    bool operator==(const CategoryInfo&) const = default;
};

struct ChannelInfo {
    std::string id;
    std::string workspace;
    std::string category;  // "" = no category
    std::string name;
    std::string topic;
    std::uint32_t order = 0;
    ChannelKind kind = ChannelKind::Text;
    bool archived = false;
    bool operator==(const ChannelInfo&) const = default;
};

enum class PersonStatus { Online, Idle, Dnd, Offline };

struct PersonInfo {
    std::string id;
    std::string name;
    std::string initials;
    std::int64_t color_idx = 0;
    PersonStatus status = PersonStatus::Online;
    bool agent = false;
    bool operator==(const PersonInfo&) const = default;
};

struct CallParticipant {
    std::string user;
    std::optional<std::string> ticket;  // never empty when present
    bool talking = false;
    bool muted = false;
    bool deafened = false;
    bool audio_only = false;
    bool sharing = false;
    bool operator==(const CallParticipant&) const = default;
};

struct EditRecord {
    std::int64_t time = 0;
    std::string text;  // the text as it was before the edit
    bool operator==(const EditRecord&) const = default;
};

struct ReactionGroup {
    std::string emoji;
    std::vector<std::string> users;  // in the order of their first reaction
    bool operator==(const ReactionGroup&) const = default;
};

struct MessageInfo {
    std::string channel;
    std::string id;
    std::string author;
    std::int64_t time = 0;
    std::string text;
    bool edited = false;
    std::vector<EditRecord> history;       // oldest first
    std::vector<ReactionGroup> reactions;  // most people first, then by emoji
    std::vector<Mention> mentions;
    std::optional<std::string> parent;  // the thread root of a reply
    std::optional<ResourceRef> reference;
    std::optional<AgentWork> work;
    std::optional<Attachment> attachment;
    bool pinned = false;
    bool operator==(const MessageInfo&) const = default;
};

// Sorted by order; equal orders keep ascending id order.
std::vector<WorkspaceInfo> list_workspaces(const Document& doc);
std::vector<CategoryInfo> list_categories(const Document& doc);
std::vector<ChannelInfo> list_channels(const Document& doc);

// Every message of the channel, replies included, in insertion order.
std::vector<MessageInfo> list_messages(const Document& doc, std::string_view channel);

// Ascending id order.
std::vector<PersonInfo> list_people(const Document& doc);

// Talking people first, then the others; each group by ascending id.
std::vector<CallParticipant> list_presence(const Document& doc, std::string_view channel);

std::string read_draft(const Document& doc, std::string_view key);
std::int64_t read_count(const Document& doc, std::string_view channel, std::string_view person);
std::size_t top_level_count(const Document& doc, std::string_view channel);
// Top-level messages not yet seen, never below 0.
std::uint32_t unread_count(const Document& doc, std::string_view channel, std::string_view person);

// The first message map with this id in the channel's list.
std::optional<ObjId> find_message(const Document& doc, std::string_view channel, std::string_view id);
// Its index in the list, for deleting it.
std::optional<std::size_t> find_message_index(const Document& doc, std::string_view channel,
                                              std::string_view id);
bool message_exists_anywhere(const Document& doc, std::string_view id);

// The list that holds the channel's messages.
std::optional<ObjId> message_list(const Document& doc, std::string_view channel);

// The map elements of a list, in list order, read in one walk.
std::vector<ObjId> list_maps(const Document& doc, const ObjId& list);

// One message map read into its record.
MessageInfo read_message(const Document& doc, std::string_view channel, const ObjId& message);

// Draft key of a thread's composer.
std::string thread_draft_key(std::string_view channel, std::string_view root);

}  // namespace chat
