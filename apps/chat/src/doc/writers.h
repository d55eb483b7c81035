#pragma once

// The writers of the workspace document. They look their targets up, skip
// writes that would not change a stored value, and change text objects
// only by minimal splicing. They write into the open transaction; the
// caller commits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/src/agents/agent_work.h"
#include "apps/chat/src/doc/fields.h"
#include "apps/chat/src/doc/read_model.h"
#include "apps/chat/src/records/records.h"

namespace chat {

// What the message writer stores for one message.
struct MessageRecord {
    std::string author;
    std::string text;
    std::vector<ReactionGroup> reactions;
    std::vector<EditRecord> history;
    std::vector<Mention> mentions;
    std::optional<std::string> parent;
    std::optional<ResourceRef> reference;
    std::optional<AgentWork> work;
    std::optional<Attachment> attachment;
    std::int64_t time = 0;
    bool edited = false;
    bool operator==(const MessageRecord&) const = default;
};

// Appends the message to the channel's list unless a message with this id
// exists anywhere in the document. Returns the id.
std::string insert_message(Document& doc, std::string_view channel, std::string_view id,
                           const MessageRecord& message);

// Appends without the uniqueness scan; for callers that generated the id
// themselves and write many messages at once.
void append_message(Document& doc, std::string_view channel, std::string_view id,
                    const MessageRecord& message);

// Writes every key of the object (the record's id names it).
void write_workspace(Document& doc, const WorkspaceInfo& workspace);
void write_category(Document& doc, const CategoryInfo& category);
// Also ensures the empty presence map of a voice channel.
void write_channel(Document& doc, const ChannelInfo& channel);
void write_person(Document& doc, std::string_view id, std::string_view name, std::string_view initials,
                  std::int64_t color_idx, PersonStatus status);

// Writes each of the person's four keys only when it differs; cheap enough
// to run every frame for the local person.
void upsert_person(Document& doc, std::string_view id, std::string_view name, std::string_view initials,
                   std::int64_t color_idx, PersonStatus status);

// The composer's unsent text under "drafts"; drafts are not actions.
void set_draft(Document& doc, std::string_view key, std::string_view text);
void clear_draft(Document& doc, std::string_view key);

std::string_view status_text(PersonStatus status);

// The presence map of a person in a voice channel, created if missing.
ObjId ensure_presence(Document& doc, std::string_view channel, std::string_view person);

// Creates the person's presence with every flag false; someone already in
// the call keeps their flags.
void join_call(Document& doc, std::string_view channel, std::string_view person);

struct CallFlags {
    bool talking = false;
    bool muted = false;
    bool deafened = false;
    bool audio_only = false;
};
void set_call_state(Document& doc, std::string_view channel, std::string_view person, const CallFlags& flags);

}  // namespace chat
