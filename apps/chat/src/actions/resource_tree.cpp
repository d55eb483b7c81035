/*
 * Builds the resource tree that hosts browse for a chat document. Workspaces hold their channels
 * (a voice channel also holds its call node) and their categories, and a separate people node
 * lists every person. Messages, reactions and attachments are not children of channels; they are
 * reached only by resolving their address. Each public entry first loads a `Snapshot` of the
 * document's lists for the local user, then builds nodes from it, so one request reads the lists
 * once. Addresses are "kind:id" strings that `resolve` parses back, and action closures copy the
 * ids they need so they outlive the snapshot.
 */
#include "apps/chat/src/actions/resource_tree.h"

#include <algorithm>

#include "apps/chat/src/actions/builders.h"
#include "apps/chat/src/actions/resource_actions.h"
#include "apps/chat/src/doc/read_model.h"
#include "apps/chat/src/records/text.h"
#include "platform/actions/action_address.h"

namespace chat {

using kivo_actions::ParameterSpec;
using kivo_actions::Resource;

namespace {

// Resource-tree builders fall back to the epoch when the clock is broken.
constexpr std::int64_t clock_fallback = 0;
// The maximum number of message characters shown in a message label, passed to `first_characters`.
constexpr std::size_t message_label_chars = 72;

// Everything the builders read, loaded once per request.
struct Snapshot {
    // Held by reference, so the document must outlive the snapshot and every node built from it
    // during the request.
    const Document& doc;
    // Decides which call and reaction actions a node offers. For example, "join" is offered only
    // when this user is not yet in the call.
    std::string local_user;
    std::vector<WorkspaceInfo> workspaces;
    std::vector<ChannelInfo> channels;
    std::vector<CategoryInfo> categories;
    std::vector<PersonInfo> people;

    Snapshot(const Document& d, std::string_view user)
        : doc(d),
          local_user(user),
          workspaces(list_workspaces(d)),
          channels(list_channels(d)),
          categories(list_categories(d)),
          people(list_people(d)) {}

    // A linear search. The returned pointer points into `channels` and is valid only while the
    // snapshot lives.
    const ChannelInfo* channel(std::string_view id) const {
        auto it =
            std::find_if(channels.begin(), channels.end(), [&](const ChannelInfo& c) { return c.id == id; });
        return it == channels.end() ? nullptr : &*it;
    }
    const PersonInfo* person(std::string_view id) const {
        auto it = std::find_if(people.begin(), people.end(), [&](const PersonInfo& p) { return p.id == id; });
        return it == people.end() ? nullptr : &*it;
    }
};

struct FoundMessage {
    MessageInfo message;
    // Points into the snapshot's `channels`.
    const ChannelInfo* channel;
};

// Loads the messages of each loaded channel in channel order and returns the first with that id. A
// miss therefore reads every message of every channel.
std::optional<FoundMessage> find_message_anywhere(const Snapshot& s, std::string_view id) {
    for (auto const& channel : s.channels) {
        for (auto& message : list_messages(s.doc, channel.id)) {
            if (message.id == id) return FoundMessage{std::move(message), &channel};
        }
    }
    return std::nullopt;
}

std::string workspace_label(const WorkspaceInfo& w) {
    auto name = trim_text(w.name);
    // A name that is empty after `trim_text` falls back to "Workspace".
    return name.empty() ? "Workspace" : name;
}

std::string channel_label(const ChannelInfo& c) {
    auto name = trim_text(c.name);
    // For example, a text channel whose trimmed name is empty is labelled "# channel".
    return std::string(c.kind == ChannelKind::Voice ? "🔊" : "#") + " " + (name.empty() ? "channel" : name);
}

// Uses the author's name, or the raw author id when the person is unknown. Empty text falls back
// to the attachment's name, or to "Attachment" when there is none. The summary is cut to 72
// characters.
std::string message_label(const Snapshot& s, const MessageInfo& m) {
    auto const* author = s.person(m.author);
    auto summary = trim_text(m.text);
    if (summary.empty()) summary = m.attachment ? m.attachment->name() : "Attachment";
    return (author ? author->name : m.author) + ": " + first_characters(summary, message_label_chars);
}

ChatOperation reveal(const ChannelInfo& channel, const MessageInfo& m) {
    // Passes the message's parent along, so revealing a reply can open the parent's thread.
    return ChatOperation{ChatOperation::RevealMessage{channel.workspace, channel.id, m.id, m.parent}};
}

std::string address(std::string_view kind, std::string_view id) {
    return std::string(kind) + ":" + std::string(id);
}

Resource node(std::string address, std::string_view kind, std::string label) {
    // A node starts with no actions and no children.
    return Resource{std::move(address), std::string(kind), std::move(label), {}, {}};
}

// Always offers "open". When the local user is not in the call's presence list, the only other
// action is "join". Otherwise it offers "leave" and three toggles, each named after the state it
// switches to.
Resource call_node(const Snapshot& s, const ChannelInfo& c) {
    auto r = node(address("chat.call", c.id), "chat.call", "Call: " + channel_label(c))
                 .with_action(operation_spec("open", "Open call conversation",
                                             ChatOperation{ChatOperation::OpenChannel{c.workspace, c.id}}));
    auto const presence = list_presence(s.doc, c.id);
    auto me = std::find_if(presence.begin(), presence.end(),
                           [&](const CallParticipant& p) { return p.user == s.local_user; });
    if (me == presence.end())
        return std::move(r).with_action(
            action_spec("join", "Join call", ChatAction{ChatAction::JoinCall{c.id, s.local_user}}));

    // Every call-state change copies the current flags, flips one, and
    // derives talking from the resulting mute.
    auto state = [&](bool muted, bool deafened, bool audio_only) {
        // Talking is always the opposite of muted. For example, a muted user's "unmute" sends
        // muted false and talking true, with the other flags unchanged.
        return ChatAction{ChatAction::SetCallState{c.id, s.local_user, !muted, muted, deafened, audio_only}};
    };
    return std::move(r)
        .with_action(
            action_spec("leave", "Leave call", ChatAction{ChatAction::LeaveCall{c.id, s.local_user}}))
        .with_action(action_spec(me->muted ? "unmute" : "mute", me->muted ? "Unmute" : "Mute",
                                 state(!me->muted, me->deafened, me->audio_only)))
        .with_action(action_spec(me->deafened ? "undeafen" : "deafen", me->deafened ? "Undeafen" : "Deafen",
                                 state(me->muted, !me->deafened, me->audio_only)))
        .with_action(action_spec(me->audio_only ? "enable-camera" : "audio-only",
                                 me->audio_only ? "Enable camera" : "Audio only",
                                 state(me->muted, me->deafened, !me->audio_only)));
}

// The id, the user and a copy of the people list are captured by value, because the builder
// closures run after this snapshot is gone.
Resource channel_node(const Snapshot& s, const ChannelInfo& c) {
    std::string const id = c.id;
    std::string const user = s.local_user;
    auto people = s.people;
    auto r = node(address("chat.channel", c.id), "chat.channel", channel_label(c))
                 .with_action(operation_spec("open", "Open conversation",
                                             ChatOperation{ChatOperation::OpenChannel{c.workspace, c.id}}))
                 .with_action(action_builder_spec(
                     "post", "Post message", ParameterSpec{"Message", "type a message…"},
                     [id, user, people](std::string_view text) {
                         // The clock is read when the post is invoked, not when the tree is built.
                         return build_send_message(id, user, text, people, now_seconds_or(clock_fallback));
                     }))
                 .with_action(operation_builder_spec(
                     "attach", "Attach file", ParameterSpec{"File path", "/var/workspace/report.pdf"},
                     [id](std::string_view text) { return build_import_attachment(id, text); }))
                 .with_action(action_builder_spec(
                     "rename", "Rename channel", ParameterSpec{"Name", "channel name…"},
                     [id](std::string_view text) { return build_rename_channel(id, text); }))
                 .with_action(action_spec(c.archived ? "unarchive" : "archive",
                                          c.archived ? "Unarchive channel" : "Archive channel",
                                          ChatAction{ChatAction::ArchiveChannel{c.id, !c.archived}}))
                 .with_action(action_spec(
                     "mark-read", "Mark as read",
                     ChatAction{ChatAction::MarkRead{
                         c.id, s.local_user, static_cast<std::int64_t>(top_level_count(s.doc, c.id))}}))
                 .with_action(
                     action_spec("delete", "Delete channel", ChatAction{ChatAction::DeleteChannel{c.id}}));
    if (c.kind == ChannelKind::Voice) r = std::move(r).with_child(call_node(s, c));
    return r;
}

Resource category_node(const CategoryInfo& c) {
    std::string const id = c.id;
    return node(address("chat.category", c.id), "chat.category", c.name)
        .with_action(operation_spec("open", "Open category",
                                    ChatOperation{ChatOperation::OpenCategory{c.workspace, c.id}}))
        .with_action(
            action_builder_spec("rename", "Rename category", ParameterSpec{"Name", "category name…"},
                                [id](std::string_view text) { return build_rename_category(id, text); }))
        .with_action(action_spec(c.collapsed ? "expand" : "collapse",
                                 c.collapsed ? "Expand category" : "Collapse category",
                                 ChatAction{ChatAction::SetCategoryCollapsed{c.id, !c.collapsed}}))
        .with_action(action_spec("delete", "Delete category", ChatAction{ChatAction::DeleteCategory{c.id}}));
}

// Offers "open" plus builders for a new channel and a new category. Then it appends this
// workspace's channels, followed by its categories.
Resource workspace_node(const Snapshot& s, const WorkspaceInfo& w) {
    std::string const id = w.id;
    auto r = node(address("chat.workspace", w.id), "chat.workspace", workspace_label(w))
                 .with_action(operation_spec("open", "Open workspace",
                                             ChatOperation{ChatOperation::OpenWorkspace{w.id}}))
                 .with_action(action_builder_spec(
                     "new-channel", "New channel", ParameterSpec{"Name", "channel name…"},
                     [id](std::string_view text) { return build_create_channel(id, text); }))
                 .with_action(action_builder_spec(
                     "new-category", "New category", ParameterSpec{"Name", "category name…"},
                     [id](std::string_view text) { return build_create_category(id, text); }));
    // The lists come sorted by order number (stable), as the tree wants them.
    for (auto const& c : s.channels) {
        if (c.workspace == w.id) r = std::move(r).with_child(channel_node(s, c));
    }
    for (auto const& c : s.categories) {
        if (c.workspace == w.id) r = std::move(r).with_child(category_node(c));
    }
    return r;
}

Resource person_node(const PersonInfo& p) {
    return node(address("chat.person", p.id), "chat.person", p.name)
        .with_action(operation_spec("open", "Open person", ChatOperation{ChatOperation::OpenPerson{p.id}}));
}

Resource people_node(const Snapshot& s) {
    // Its address has no id part, which is why `resolve` matches it before parsing.
    auto r = node("chat.people", "chat.people", "People");
    for (auto const& p : s.people) r = std::move(r).with_child(person_node(p));
    return r;
}

// The count and the choice between "add" and "remove" come from this emoji's group on the message.
// An emoji with no group shows 0 and offers "add".
Resource reaction_node(const Snapshot& s, const ChannelInfo& channel, const MessageInfo& m,
                       std::string_view emoji) {
    auto group = std::find_if(m.reactions.begin(), m.reactions.end(),
                              [&](const ReactionGroup& g) { return g.emoji == emoji; });
    std::size_t const count = group == m.reactions.end() ? 0 : group->users.size();
    bool const mine = group != m.reactions.end() &&
                      std::find(group->users.begin(), group->users.end(), s.local_user) != group->users.end();
    std::string const e(emoji);
    // The id part is "<message>:<emoji>", which `resolve` splits at its first colon.
    auto r = node("chat.reaction:" + m.id + ":" + e, "chat.reaction", e + " · " + std::to_string(count))
                 .with_action(operation_spec("open-message", "Reveal message", reveal(channel, m)));
    if (mine)
        return std::move(r).with_action(
            action_spec("remove", "Remove my reaction",
                        ChatAction{ChatAction::RemoveReaction{channel.id, m.id, e, s.local_user}}));
    return std::move(r).with_action(action_spec(
        "add", "Add my reaction", ChatAction{ChatAction::AddReaction{channel.id, m.id, e, s.local_user}}));
}

Resource attachment_node(const ChannelInfo& channel, const MessageInfo& m) {
    // Requires `m.attachment`. Both callers check it first.
    return node(address("chat.attachment", m.id), "chat.attachment", m.attachment->name())
        .with_action(operation_spec("open-message", "Reveal shared message", reveal(channel, m)));
}

Resource message_node(const Snapshot& s, const ChannelInfo& channel, const MessageInfo& m) {
    std::string const channel_id = channel.id;
    std::string const id = m.id;
    std::string const user = s.local_user;
    auto r =
        node(address("chat.message", m.id), "chat.message", message_label(s, m))
            .with_action(operation_spec("open", "Reveal message", reveal(channel, m)))
            .with_action(action_builder_spec("edit", "Edit message", ParameterSpec{"Message", "new text…"},
                                             [channel_id, id](std::string_view text) {
                                                 return build_edit_message(channel_id, id, text,
                                                                           now_seconds_or(clock_fallback));
                                             }))
            .with_action(action_builder_spec("react", "Add reaction", ParameterSpec{"Emoji", "👍"},
                                             [channel_id, id, user](std::string_view text) {
                                                 return build_add_reaction(channel_id, id, text, user);
                                             }))
            .with_action(action_spec(m.pinned ? "unpin" : "pin", m.pinned ? "Unpin message" : "Pin message",
                                     ChatAction{ChatAction::PinMessage{channel.id, m.id, !m.pinned}}))
            .with_action(action_spec("delete", "Delete message",
                                     ChatAction{ChatAction::DeleteMessage{channel.id, m.id}}));
    // Children are one reaction node per reaction group, then the attachment node when there is
    // one.
    for (auto const& group : m.reactions)
        r = std::move(r).with_child(reaction_node(s, channel, m, group.emoji));
    if (m.attachment) r = std::move(r).with_child(attachment_node(channel, m));
    return r;
}

template <class T>
const T* by_id(const std::vector<T>& list, std::string_view id) {
    auto it = std::find_if(list.begin(), list.end(), [&](const T& item) { return item.id == id; });
    return it == list.end() ? nullptr : &*it;
}

// Returns nothing for a malformed address, an empty id, an unknown kind, or an id that is not
// loaded.
std::optional<Resource> resolve(const Snapshot& s, std::string_view text) {
    if (text == "chat.people") return people_node(s);
    auto parsed = kivo_actions::ResourceAddress::parse(text);
    if (!parsed || parsed->id.empty()) return std::nullopt;
    auto const& kind = parsed->kind;
    auto const& id = parsed->id;
    if (kind == "chat.workspace") {
        if (auto const* w = by_id(s.workspaces, id)) return workspace_node(s, *w);
    } else if (kind == "chat.channel") {
        if (auto const* c = s.channel(id)) return channel_node(s, *c);
    } else if (kind == "chat.call") {
        // A call address resolves only for a voice channel. A text channel's id gives nothing.
        if (auto const* c = s.channel(id); c && c->kind == ChannelKind::Voice) return call_node(s, *c);
    } else if (kind == "chat.category") {
        if (auto const* c = by_id(s.categories, id)) return category_node(*c);
    } else if (kind == "chat.person") {
        if (auto const* p = s.person(id)) return person_node(*p);
    } else if (kind == "chat.message") {
        if (auto found = find_message_anywhere(s, id))
            return message_node(s, *found->channel, found->message);
    } else if (kind == "chat.reaction") {
        auto const colon = id.find(':');
        // Requires a non-empty message id before the colon and a non-empty emoji after it.
        if (colon == std::string::npos || colon == 0 || colon + 1 == id.size()) return std::nullopt;
        if (auto found = find_message_anywhere(s, std::string_view(id).substr(0, colon)))
            return reaction_node(s, *found->channel, found->message, std::string_view(id).substr(colon + 1));
    } else if (kind == "chat.attachment") {
        if (auto found = find_message_anywhere(s, id); found && found->message.attachment)
            return attachment_node(*found->channel, found->message);
    }
    return std::nullopt;
}

}  // namespace

// Returns one workspace node per workspace, then the people node. Each root gets
// `mark_destructive("delete")`.
std::vector<kivo_actions::Resource> all_resources(const Document& doc, std::string_view local_user) {
    Snapshot const s(doc, local_user);
    std::vector<Resource> out;
    for (auto const& w : s.workspaces) {
        out.push_back(workspace_node(s, w));
        out.back().mark_destructive("delete");
    }
    out.push_back(people_node(s));
    return out;
}

std::optional<kivo_actions::Resource> resource_at(const Document& doc, std::string_view local_user,
                                                  std::string_view address) {
    Snapshot const s(doc, local_user);
    auto found = resolve(s, address);
    // Applies the same `mark_destructive("delete")` step as `all_resources`, but only to the
    // resolved node.
    if (found) found->mark_destructive("delete");
    return found;
}

std::optional<kivo_actions::Resource> search_hit_resource(const Document& doc, std::string_view address) {
    auto parsed = kivo_actions::ResourceAddress::parse(address);
    if (!parsed || parsed->id.empty()) return std::nullopt;
    static constexpr std::string_view kinds[] = {"chat.workspace", "chat.channel", "chat.category",
                                                 "chat.person", "chat.message"};
    // Only these five kinds can be search hits. Reactions, attachments, calls and the people node
    // are refused before any document read.
    if (std::find(std::begin(kinds), std::end(kinds), parsed->kind) == std::end(kinds)) return std::nullopt;
    // No local user is given, so call and reaction choices reflect no one. Only the open action
    // survives anyway.
    Snapshot const s(doc, "");
    auto full = resolve(s, address);
    if (!full) return std::nullopt;
    // Keep only the open action: hosts show a search hit as one choice.
    auto const* open = full->action("open");
    // The hit keeps the address, kind and label, but drops the children and every action except
    // "open", if present.
    Resource hit{full->address, full->kind, full->label, {}, {}};
    if (open) hit.actions.push_back(*open);
    return hit;
}

}  // namespace chat
