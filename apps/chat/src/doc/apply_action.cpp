/*
 * Applies chat actions to the workspace document. apply_chat_action commits any pending writes,
 * sends the action through the Applier visitor to the function for its kind, and commits the
 * result under the action's variant name. Each function looks up its target and returns without
 * writing when it is missing or invalid, and several setters write only when the stored value
 * differs, so repeating such an action adds no writes. valid_send gates SendMessage using the
 * public validators is_valid_message_id and is_valid_attachment.
 */
#include "apps/chat/src/doc/apply_action.h"

#include <algorithm>

#include "apps/chat/src/doc/read_model.h"
#include "apps/chat/src/doc/work_store.h"
#include "apps/chat/src/doc/writers.h"

namespace chat {

namespace {

using A = ChatAction;

// A limit in bytes, since text.size() counts UTF-8 bytes, not characters.
constexpr std::size_t max_text_bytes = 65536;
// 32 MiB, the ceiling for video and file sizes; images carry no size check.
constexpr std::uint64_t max_attachment_bytes = 32ull * 1024 * 1024;
// Upper bound for image and video width and height.
constexpr std::uint32_t max_dimension = 16384;

// Finds the map root_key under the document root, then id inside it; nothing when either is
// missing.
std::optional<ObjId> root_entry(const Document& doc, std::string_view root_key, std::string_view id) {
    auto root = get_map(doc, ObjId::root(), root_key);
    if (!root) return std::nullopt;
    return get_map(doc, *root, id);
}

bool is_control(char32_t c) {
    // C0 controls 0..0x1F together with DEL and the C1 range, 0x7F..0x9F.
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Decodes UTF-8 leniently: any byte that does not start a valid sequence
// is taken as itself, which is never a control character above 0x7F.
bool has_control_character(std::string_view text) {
    // Stepping one byte at a time is enough: 0xC2 is a lead byte, never a continuation byte, so it
    // cannot be met inside another character. Example: "a\xC2\x85" is caught at i = 1.
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (is_control(byte)) return true;
            ++i;
            continue;
        }
        // U+0080..U+009F is encoded as C2 80..C2 9F.
        if (byte == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
        ++i;
    }
    return false;
}

// Exactly 64 hex digits, in either case.
bool is_blob_id(std::string_view blob) {
    return blob.size() == 64 && std::all_of(blob.begin(), blob.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

bool valid_send(Document& doc, MessageIds* ids, const A::SendMessage& send) {
    // Checks in order: the channel exists, the id is well formed and unused, the text fits, and
    // any attachment passes.
    if (!root_entry(doc, "channels", send.channel)) return false;
    if (!is_valid_message_id(send.id)) return false;
    // With ids the tracked set answers; without it, every message in the document is searched.
    if (ids ? ids->contains(doc, send.id) : message_exists_anywhere(doc, send.id)) return false;
    if (send.text.size() > max_text_bytes) return false;
    if (send.attachment && !is_valid_attachment(*send.attachment)) return false;
    // A reply may not target a reply: a parent found with its own non-empty "parent" fails,
    // keeping threads one level deep. An empty parent string counts as none.
    if (send.parent && !send.parent->empty()) {
        if (auto parent = find_message(doc, send.channel, *send.parent)) {
            if (!get_string(doc, *parent, "parent").value_or("").empty()) return false;
        }
    }
    return true;
}

// The greatest order plus one among the channels of a workspace and category.
std::uint32_t next_channel_order(const Document& doc, std::string_view workspace, std::string_view category) {
    // The optional tells "no channels" apart from a greatest order of 0: orders 0, 3, 1 give 4, a
    // single channel at 0 gives 1, and none gives 0.
    std::optional<std::uint32_t> greatest;
    for (const auto& channel : list_channels(doc)) {
        if (channel.workspace == workspace && channel.category == category) {
            greatest = std::max(greatest.value_or(0), channel.order);
        }
    }
    return greatest ? *greatest + 1 : 0;
}

std::uint32_t next_category_order(const Document& doc, std::string_view workspace) {
    std::optional<std::uint32_t> greatest;
    for (const auto& category : list_categories(doc)) {
        if (category.workspace == workspace) greatest = std::max(greatest.value_or(0), category.order);
    }
    return greatest ? *greatest + 1 : 0;
}

void send_message(Document& doc, MessageIds* ids, const A::SendMessage& send) {
    if (!valid_send(doc, ids, send)) return;
    MessageRecord record;
    record.author = send.author;
    record.text = send.text;
    record.mentions = send.mentions;
    record.parent = send.parent;
    record.reference = send.reference;
    record.attachment = send.attachment;
    // The stored time is the action's ts, not a clock read here.
    record.time = send.ts;
    append_message(doc, send.channel, send.id, record);
}

void edit_message(Document& doc, const A::EditMessage& edit) {
    auto message = find_message(doc, edit.channel, edit.id);
    if (!message) return;
    std::string current = get_text_content(doc, *message, "text").value_or("");
    // An edit to identical text writes nothing, not even a history entry.
    if (current == edit.text) return;
    ObjId history = ensure_list(doc, *message, "history");
    // The old text is saved with the edit's ts before the text is replaced, so history gathers
    // each prior version in edit order.
    ObjId entry = append_object(doc, history, crdt::ObjType::Map, "hrec");
    put_integer(doc, entry, "ts", edit.ts);
    put_string(doc, entry, "text", current);
    kivo_persist::splice_text_diffed(doc, ensure_text(doc, *message, "text"), edit.text);
    put_boolean(doc, *message, "edited", true);
}

void delete_message(Document& doc, const A::DeleteMessage& del) {
    // The index is the message's position in its channel's list under the root "messages" map,
    // which is then deleted by that index.
    auto index = find_message_index(doc, del.channel, del.id);
    if (!index) return;
    auto messages = get_map(doc, ObjId::root(), "messages");
    auto list = get_list(doc, *messages, del.channel);
    (void)doc.delete_at(*list, *index);
}

// The index of the reaction entry with this emoji and user, if any.
std::optional<std::size_t> find_reaction(const Document& doc, const ObjId& reactions, std::string_view emoji,
                                         std::string_view user) {
    std::size_t length = list_length(doc, reactions);
    for (std::size_t index = 0; index < length; ++index) {
        auto entry = get_map_at(doc, reactions, index);
        if (entry && get_string(doc, *entry, "emoji") == emoji && get_string(doc, *entry, "user") == user) {
            return index;
        }
    }
    return std::nullopt;
}

void add_reaction(Document& doc, const A::AddReaction& add) {
    auto message = find_message(doc, add.channel, add.msg);
    if (!message) return;
    ObjId reactions = ensure_list(doc, *message, "reactions");
    // One reaction per emoji and user: a repeated add is ignored, so find_reaction's first match
    // is the only one.
    if (find_reaction(doc, reactions, add.emoji, add.user)) return;
    ObjId entry = append_object(doc, reactions, crdt::ObjType::Map, "rxentry");
    put_string(doc, entry, "emoji", add.emoji);
    put_string(doc, entry, "user", add.user);
}

void remove_reaction(Document& doc, const A::RemoveReaction& remove) {
    auto message = find_message(doc, remove.channel, remove.msg);
    if (!message) return;
    auto reactions = get_list(doc, *message, "reactions");
    if (!reactions) return;
    if (auto index = find_reaction(doc, *reactions, remove.emoji, remove.user))
        (void)doc.delete_at(*reactions, *index);
}

void pin_message(Document& doc, const A::PinMessage& pin) {
    auto message = find_message(doc, pin.channel, pin.msg);
    if (!message) return;
    if (get_boolean(doc, *message, "pinned") != pin.pinned) put_boolean(doc, *message, "pinned", pin.pinned);
}

void create_channel(Document& doc, const A::CreateChannel& create) {
    // The new channel is ordered after every existing channel of its workspace and category.
    ChannelInfo channel{create.id,
                        create.workspace,
                        create.category,
                        create.name,
                        "",
                        next_channel_order(doc, create.workspace, create.category),
                        create.kind,
                        false};
    write_channel(doc, channel);
}

void create_category(Document& doc, const A::CreateCategory& create) {
    write_category(
        doc, {create.id, create.workspace, create.name, next_category_order(doc, create.workspace), false});
}

void rename(Document& doc, std::string_view root_key, std::string_view id, std::string_view name) {
    if (auto entry = root_entry(doc, root_key, id)) put_string(doc, *entry, "name", name);
}

void delete_category(Document& doc, const A::DeleteCategory& del) {
    for (const auto& channel : list_channels(doc)) {
        if (channel.category != del.id) continue;
        // Each channel of the deleted category moves to no category and gets an end order,
        // computed again for each channel after the previous channel's writes.
        std::uint32_t order = next_channel_order(doc, channel.workspace, "");
        auto map = root_entry(doc, "channels", channel.id);
        put_string(doc, *map, "category", "");
        put_integer(doc, *map, "order", order);
    }
    if (auto categories = get_map(doc, ObjId::root(), "categories")) {
        // Channels are moved before the category entry is deleted; a category that is already gone
        // leaves nothing to delete.
        if (get_map(doc, *categories, del.id)) delete_key(doc, *categories, del.id);
    }
}

void set_category_collapsed(Document& doc, const A::SetCategoryCollapsed& set) {
    if (auto category = root_entry(doc, "categories", set.id))
        put_boolean(doc, *category, "collapsed", set.collapsed);
}

void reorder_channel(Document& doc, const A::ReorderChannel& reorder) {
    auto channels = list_channels(doc);
    auto self = std::find_if(channels.begin(), channels.end(),
                             [&](const ChannelInfo& c) { return c.id == reorder.id; });
    if (self == channels.end()) return;
    std::vector<ChannelInfo> siblings;
    for (const auto& channel : channels) {
        if (channel.workspace == self->workspace && channel.category == self->category)
            siblings.push_back(channel);
    }
    // at is self's index among the siblings; self is always present there, since it shares its own
    // workspace and category.
    auto at =
        static_cast<std::size_t>(std::find_if(siblings.begin(), siblings.end(),
                                              [&](const ChannelInfo& c) { return c.id == reorder.id; }) -
                                 siblings.begin());
    if (reorder.up && at == 0) return;
    if (!reorder.up && at + 1 >= siblings.size()) return;
    // Orders are swapped with the adjacent sibling in the sequence list_channels gives: for
    // siblings A, B, C with orders 0, 1, 2, moving C up gives C 1 and B 2.
    const ChannelInfo& neighbour = siblings[reorder.up ? at - 1 : at + 1];
    if (auto map = root_entry(doc, "channels", self->id)) put_integer(doc, *map, "order", neighbour.order);
    if (auto map = root_entry(doc, "channels", neighbour.id)) put_integer(doc, *map, "order", self->order);
}

void delete_channel(Document& doc, const A::DeleteChannel& del) {
    // Removes the channel's id from each of the four root maps keyed by channel, skipping maps or
    // keys that are absent.
    for (std::string_view root_key : {"channels", "messages", "voice", "drafts"}) {
        auto root = get_map(doc, ObjId::root(), root_key);
        if (!root) continue;
        auto value = doc.get(*root, del.id);
        if (value && value->has_value()) delete_key(doc, *root, del.id);
    }
}

void archive_channel(Document& doc, const A::ArchiveChannel& archive) {
    auto channel = root_entry(doc, "channels", archive.id);
    if (channel && get_boolean(doc, *channel, "archived") != archive.archived) {
        put_boolean(doc, *channel, "archived", archive.archived);
    }
}

void mark_read(Document& doc, const A::MarkRead& mark) {
    // Read counts live under read/<user>/<channel>; both maps are made on demand and the count is
    // written only when it changes.
    ObjId counts = ensure_map(doc, ensure_map(doc, ObjId::root(), "read"), mark.user);
    if (get_integer(doc, counts, mark.channel).value_or(0) != mark.count)
        put_integer(doc, counts, mark.channel, mark.count);
}

void set_agent_work(Document& doc, const A::SetAgentWork& set) {
    auto message = find_message(doc, set.channel, set.msg);
    if (!message) return;
    // Work is rewritten only when it differs from what is stored.
    if (read_work(doc, *message) != set.work) write_work(doc, *message, set.work);
    if (set.say && !set.say->empty()) {
        if (auto text = get_text(doc, *message, "text")) {
            auto content = doc.text(*text);
            // say fills the message text only while it is empty, so it never overwrites text, and
            // any later say is ignored once text exists.
            if (content && content->empty()) (void)doc.splice_text(*text, 0, 0, *set.say);
        }
    }
}

void leave_call(Document& doc, const A::LeaveCall& leave) {
    auto voice = get_map(doc, ObjId::root(), "voice");
    if (!voice) return;
    auto call = get_map(doc, *voice, leave.channel);
    // Only the user's entry under voice/<channel> is removed; the call map itself stays.
    if (call && get_map(doc, *call, leave.user)) delete_key(doc, *call, leave.user);
}

void set_screen_share(Document& doc, const A::SetScreenShare& set) {
    // Unlike leave_call there is no early return here: the presence comes from ensure_presence.
    ObjId presence = ensure_presence(doc, set.channel, set.user);
    if (get_boolean(doc, presence, "sharing") != set.sharing)
        put_boolean(doc, presence, "sharing", set.sharing);
}

void set_call_ticket(Document& doc, const A::SetCallTicket& set) {
    ObjId presence = ensure_presence(doc, set.channel, set.user);
    if (get_string(doc, presence, "ticket").value_or("") != set.ticket)
        put_string(doc, presence, "ticket", set.ticket);
}

// A visitor with one overload per ChatAction alternative; ids stays null for the single-argument
// apply_chat_action, which makes valid_send scan the whole document.
struct Applier {
    Document& doc;
    MessageIds* ids = nullptr;
    void operator()(const A::SendMessage& a) { send_message(doc, ids, a); }
    void operator()(const A::EditMessage& a) { edit_message(doc, a); }
    void operator()(const A::DeleteMessage& a) { delete_message(doc, a); }
    void operator()(const A::AddReaction& a) { add_reaction(doc, a); }
    void operator()(const A::RemoveReaction& a) { remove_reaction(doc, a); }
    void operator()(const A::PinMessage& a) { pin_message(doc, a); }
    void operator()(const A::CreateChannel& a) { create_channel(doc, a); }
    void operator()(const A::CreateCategory& a) { create_category(doc, a); }
    void operator()(const A::RenameCategory& a) { rename(doc, "categories", a.id, a.name); }
    void operator()(const A::DeleteCategory& a) { delete_category(doc, a); }
    void operator()(const A::SetCategoryCollapsed& a) { set_category_collapsed(doc, a); }
    void operator()(const A::ReorderChannel& a) { reorder_channel(doc, a); }
    void operator()(const A::RenameChannel& a) { rename(doc, "channels", a.id, a.name); }
    void operator()(const A::DeleteChannel& a) { delete_channel(doc, a); }
    void operator()(const A::ArchiveChannel& a) { archive_channel(doc, a); }
    void operator()(const A::MarkRead& a) { mark_read(doc, a); }
    void operator()(const A::SetAgentWork& a) { set_agent_work(doc, a); }
    void operator()(const A::JoinCall& a) { join_call(doc, a.channel, a.user); }
    void operator()(const A::LeaveCall& a) { leave_call(doc, a); }
    void operator()(const A::SetCallState& a) {
        set_call_state(doc, a.channel, a.user, {a.talking, a.muted, a.deafened, a.audio_only});
    }
    void operator()(const A::SetScreenShare& a) { set_screen_share(doc, a); }
    void operator()(const A::SetCallTicket& a) { set_call_ticket(doc, a); }
};

}  // namespace

bool is_valid_message_id(std::string_view id) {
    // 1 to 128 characters, each an ASCII letter, a digit, '-' or '_'.
    return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

bool is_valid_attachment(const Attachment& attachment) {
    const std::string& name = attachment.name();
    // The name must be 1 to 255 bytes with no control character.
    if (name.empty() || name.size() > 255 || has_control_character(name)) return false;
    if (!is_blob_id(attachment.blob())) return false;
    if (auto* image = std::get_if<Attachment::Image>(&attachment.value)) {
        return image->w >= 1 && image->w <= max_dimension && image->h >= 1 && image->h <= max_dimension;
    }
    if (auto* video = std::get_if<Attachment::Video>(&attachment.value)) {
        // A video needs a size of at least 1 byte, but its width and height have no lower bound;
        // an image needs both at least 1.
        return video->size >= 1 && video->size <= max_attachment_bytes && video->w <= max_dimension &&
               video->h <= max_dimension;
    }
    // An attachment that is neither image nor video is read as a file, whose size must be 1 byte
    // to 32 MiB.
    const auto& file = std::get<Attachment::File>(attachment.value);
    return file.size >= 1 && file.size <= max_attachment_bytes;
}

kivo::Status apply_chat_action(Document& doc, const ChatAction& action) {
    // Pending writes are committed on their own first, so the action's commit holds only its own
    // changes.
    if (doc.has_pending()) doc.commit();
    std::visit(Applier{doc}, action.value);
    // The commit message is the action's variant name.
    doc.commit(std::string(variant_name(action)));
    return {};
}

kivo::Status apply_chat_action(Document& doc, const ChatAction& action, MessageIds& ids) {
    if (doc.has_pending()) doc.commit();
    // Same flow as the overload above, with ids handed to the Applier.
    std::visit(Applier{doc, &ids}, action.value);
    doc.commit(std::string(variant_name(action)));
    return {};
}

}  // namespace chat
