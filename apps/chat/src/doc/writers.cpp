/*
 * Writes chat records into the CRDT document, each kind under its own root map: "messages" (a list
 * per channel), "workspaces", "categories", "channels", "users", "drafts" and "voice". Root maps
 * and per-item maps are created on first use. A message is appended as a new map holding its
 * scalars, a text object, lists of reactions, mentions and history, and optional reference, work
 * record and attachment. The other writers put scalar fields one by one into a map per item, and
 * voice calls keep a map of flags per person.
 */
#include "apps/chat/src/doc/writers.h"

#include "apps/chat/src/doc/work_store.h"
#include "apps/chat/src/records/action_json.h"
#include "platform/base/contract.h"

namespace chat {

namespace {

ObjId root_child(Document& doc, std::string_view key) {
    return ensure_map(doc, ObjId::root(), key);
}

// A new object at a key inside a fresh message; failing is a broken invariant.
ObjId create_object(Document& doc, const ObjId& parent, std::string_view key, crdt::ObjType type,
                    std::string_view stop_message) {
    // KIVO_VERIFY stops with the given message when the object cannot be created.
    auto created = doc.put_object(parent, key, type);
    KIVO_VERIFY(created.has_value(), stop_text(stop_message));
    return *created;
}

// The "kind" string records which variant was written. Sizes are stored as signed 64-bit integers.
void write_attachment(Document& doc, const ObjId& message, const Attachment& attachment) {
    ObjId map = create_object(doc, message, "attachment", crdt::ObjType::Map, "att");
    if (auto* image = std::get_if<Attachment::Image>(&attachment.value)) {
        put_string(doc, map, "kind", "image");
        put_string(doc, map, "name", image->name);
        put_string(doc, map, "blob", image->blob);
        put_integer(doc, map, "w", image->w);
        put_integer(doc, map, "h", image->h);
    } else if (auto* video = std::get_if<Attachment::Video>(&attachment.value)) {
        put_string(doc, map, "kind", "video");
        put_string(doc, map, "name", video->name);
        put_string(doc, map, "blob", video->blob);
        put_integer(doc, map, "w", video->w);
        put_integer(doc, map, "h", video->h);
        put_integer(doc, map, "size", static_cast<std::int64_t>(video->size));
    } else if (auto* file = std::get_if<Attachment::File>(&attachment.value)) {
        put_string(doc, map, "kind", "file");
        put_string(doc, map, "name", file->name);
        put_string(doc, map, "blob", file->blob);
        put_integer(doc, map, "size", static_cast<std::int64_t>(file->size));
    }
}

}  // namespace

std::string_view status_text(PersonStatus status) {
    switch (status) {
        case PersonStatus::Online:
            return "online";
        case PersonStatus::Idle:
            return "idle";
        case PersonStatus::Dnd:
            return "dnd";
        case PersonStatus::Offline:
            return "offline";
    }
    // Reached only for a value outside the four enumerators; it is written as "online".
    return "online";
}

std::string insert_message(Document& doc, std::string_view channel, std::string_view id,
                           const MessageRecord& message) {
    // Inserting an id that exists in any channel writes nothing; the id is returned either way.
    if (!message_exists_anywhere(doc, id)) append_message(doc, channel, id, message);
    return std::string(id);
}

void append_message(Document& doc, std::string_view channel, std::string_view id,
                    const MessageRecord& message) {
    // The channel's list is created with its first message.
    ObjId list = ensure_list(doc, root_child(doc, "messages"), channel);
    ObjId map = append_object(doc, list, crdt::ObjType::Map, "insert msg");
    put_string(doc, map, "id", id);
    put_string(doc, map, "author", message.author);
    put_integer(doc, map, "ts", message.time);
    // A message without a parent stores an empty string.
    put_string(doc, map, "parent", message.parent.value_or(""));
    put_boolean(doc, map, "edited", message.edited);

    ObjId text = create_object(doc, map, "text", crdt::ObjType::Text, "text");
    // The text object exists even for empty text; only the splice is skipped.
    if (!message.text.empty()) (void)doc.splice_text(text, 0, 0, message.text);

    ObjId reactions = create_object(doc, map, "reactions", crdt::ObjType::List, "rx");
    // One map per emoji and user pair: a group with two users gives two entries.
    for (const auto& group : message.reactions) {
        for (const auto& user : group.users) {
            ObjId entry = append_object(doc, reactions, crdt::ObjType::Map, "rxentry");
            put_string(doc, entry, "emoji", group.emoji);
            put_string(doc, entry, "user", user);
        }
    }

    ObjId mentions = create_object(doc, map, "mentions", crdt::ObjType::List, "mentions");
    for (const auto& mention : message.mentions) {
        ObjId entry = append_object(doc, mentions, crdt::ObjType::Map, "mention");
        put_string(doc, entry, "user", mention.user);
        put_integer(doc, entry, "start", static_cast<std::int64_t>(mention.start));
        put_integer(doc, entry, "len", static_cast<std::int64_t>(mention.len));
        put_boolean(doc, entry, "agent", mention.is_agent);
    }

    // The reference is stored as one encoded string, not as a map.
    if (message.reference) put_string(doc, map, "reference", encode_reference(*message.reference));
    if (message.work) write_work(doc, map, *message.work);

    ObjId history = create_object(doc, map, "history", crdt::ObjType::List, "hist");
    for (const auto& edit : message.history) {
        ObjId entry = append_object(doc, history, crdt::ObjType::Map, "hrec");
        put_integer(doc, entry, "ts", edit.time);
        put_string(doc, entry, "text", edit.text);
    }

    if (message.attachment) write_attachment(doc, map, *message.attachment);
}

void write_workspace(Document& doc, const WorkspaceInfo& workspace) {
    ObjId map = ensure_map(doc, root_child(doc, "workspaces"), workspace.id);
    put_string(doc, map, "name", workspace.name);
    put_string(doc, map, "glyph", workspace.glyph);
    put_integer(doc, map, "color_idx", workspace.color_idx);
    put_integer(doc, map, "order", workspace.order);
}

void write_category(Document& doc, const CategoryInfo& category) {
    ObjId map = ensure_map(doc, root_child(doc, "categories"), category.id);
    put_string(doc, map, "workspace", category.workspace);
    put_string(doc, map, "name", category.name);
    put_integer(doc, map, "order", category.order);
    put_boolean(doc, map, "collapsed", category.collapsed);
}

void write_channel(Document& doc, const ChannelInfo& channel) {
    ObjId map = ensure_map(doc, root_child(doc, "channels"), channel.id);
    put_string(doc, map, "workspace", channel.workspace);
    put_string(doc, map, "category", channel.category);
    put_string(doc, map, "name", channel.name);
    put_string(doc, map, "topic", channel.topic);
    put_string(doc, map, "kind", channel.kind == ChannelKind::Voice ? "voice" : "text");
    put_integer(doc, map, "order", channel.order);
    // A voice channel also gets its call map under "voice", where presences are kept.
    if (channel.kind == ChannelKind::Voice) ensure_map(doc, root_child(doc, "voice"), channel.id);
}

void write_person(Document& doc, std::string_view id, std::string_view name, std::string_view initials,
                  std::int64_t color_idx, PersonStatus status) {
    ObjId map = ensure_map(doc, root_child(doc, "users"), id);
    put_string(doc, map, "name", name);
    put_string(doc, map, "initials", initials);
    put_integer(doc, map, "color_idx", color_idx);
    put_string(doc, map, "status", status_text(status));
}

void upsert_person(Document& doc, std::string_view id, std::string_view name, std::string_view initials,
                   std::int64_t color_idx, PersonStatus status) {
    // The scalar writers already skip unchanged values, so an up-to-date
    // person costs only the reads.
    write_person(doc, id, name, initials, color_idx, status);
}

void set_draft(Document& doc, std::string_view key, std::string_view text) {
    ObjId draft = ensure_text(doc, root_child(doc, "drafts"), key);
    kivo_persist::splice_text_diffed(doc, draft, text);
}

// Clearing keeps the draft's text object and empties it.
void clear_draft(Document& doc, std::string_view key) {
    set_draft(doc, key, "");
}

ObjId ensure_presence(Document& doc, std::string_view channel, std::string_view person) {
    ObjId call = ensure_map(doc, root_child(doc, "voice"), channel);
    return ensure_map(doc, call, person);
}

void join_call(Document& doc, std::string_view channel, std::string_view person) {
    ObjId presence = ensure_presence(doc, channel, person);
    if (get_boolean(doc, presence, "talking")) return;
    // All five flags are written false, including "sharing", which set_call_state never writes.
    for (std::string_view key : {"talking", "muted", "deafened", "audio_only", "sharing"}) {
        put_boolean(doc, presence, key, false);
    }
}

void set_call_state(Document& doc, std::string_view channel, std::string_view person,
                    const CallFlags& flags) {
    ObjId presence = ensure_presence(doc, channel, person);
    // Writes four flags; "sharing" keeps whatever it held.
    put_boolean(doc, presence, "talking", flags.talking);
    put_boolean(doc, presence, "muted", flags.muted);
    put_boolean(doc, presence, "deafened", flags.deafened);
    put_boolean(doc, presence, "audio_only", flags.audio_only);
}

}  // namespace chat
