/*
 * Builds the read model's plain records from the document. Small helpers read typed values with
 * defaults, so an absent or mistyped key reads as empty, zero or false and never fails. Each list_
 * function walks one root map or one message list into records and then applies its fixed order.
 * Message lists are reached through message_list and walked once by list_maps, which
 * list_messages, top-level counting and message_exists_anywhere share. An unread count is a
 * channel's top-level message count minus the person's stored read count.
 */
#include "apps/chat/src/doc/read_model.h"

#include <algorithm>
#include <limits>

namespace chat {

namespace {

std::vector<std::string> keys_of(const Document& doc, const std::optional<ObjId>& map) {
    // A missing map, or one whose keys cannot be read, gives no keys, so callers loop zero times.
    if (!map) return {};
    auto keys = doc.keys(*map);
    return keys ? std::move(*keys) : std::vector<std::string>{};
}

std::optional<ObjId> root_map(const Document& doc, std::string_view key) {
    return get_map(doc, ObjId::root(), key);
}

std::string text_or_empty(const Document& doc, const ObjId& obj, std::string_view key) {
    return get_string(doc, obj, key).value_or("");
}

// Stored orders are compared by their low 32 bits.
std::uint32_t order_of(const Document& doc, const ObjId& obj) {
    // For example, an order of 2^32 + 1 reads as 1.
    return static_cast<std::uint32_t>(get_integer(doc, obj, "order").value_or(0));
}

template <typename Info>
void sort_by_order(std::vector<Info>& items) {
    // Being stable, the sort keeps ties in the order for_each_entry visited them.
    std::stable_sort(items.begin(), items.end(),
                     [](const Info& a, const Info& b) { return a.order < b.order; });
}

// Calls `visit(id, map)` for every map entry under a root key, in key order.
template <typename Visit>
void for_each_entry(const Document& doc, std::string_view root_key, Visit visit) {
    auto root = root_map(doc, root_key);
    // When root is empty, keys_of returns nothing, so *root is dereferenced only inside the loop,
    // where it holds a value.
    for (const auto& key : keys_of(doc, root)) {
        // Entries that are not maps are skipped.
        if (auto entry = get_map(doc, *root, key)) visit(key, *entry);
    }
}

PersonStatus parse_status(const std::string& text) {
    if (text == "idle") return PersonStatus::Idle;
    if (text == "dnd") return PersonStatus::Dnd;
    if (text == "offline") return PersonStatus::Offline;
    // Unknown or missing status text reads as Online.
    return PersonStatus::Online;
}

bool is_top_level(const Document& doc, const ObjId& message) {
    // A missing parent and an empty one both make a message top-level.
    return get_string(doc, message, "parent").value_or("").empty();
}

}  // namespace

std::optional<ObjId> message_list(const Document& doc, std::string_view channel) {
    auto messages = root_map(doc, "messages");
    if (!messages) return std::nullopt;
    return get_list(doc, *messages, channel);
}

std::vector<WorkspaceInfo> list_workspaces(const Document& doc) {
    std::vector<WorkspaceInfo> out;
    for_each_entry(doc, "workspaces", [&](const std::string& id, const ObjId& map) {
        out.push_back({id, text_or_empty(doc, map, "name"), text_or_empty(doc, map, "glyph"),
                       get_integer(doc, map, "color_idx").value_or(0), order_of(doc, map)});
    });
    sort_by_order(out);
    return out;
}

std::vector<CategoryInfo> list_categories(const Document& doc) {
    std::vector<CategoryInfo> out;
    for_each_entry(doc, "categories", [&](const std::string& id, const ObjId& map) {
        out.push_back({id, text_or_empty(doc, map, "workspace"), text_or_empty(doc, map, "name"),
                       order_of(doc, map), get_boolean(doc, map, "collapsed").value_or(false)});
    });
    sort_by_order(out);
    return out;
}

std::vector<ChannelInfo> list_channels(const Document& doc) {
    std::vector<ChannelInfo> out;
    for_each_entry(doc, "channels", [&](const std::string& id, const ObjId& map) {
        out.push_back({id, text_or_empty(doc, map, "workspace"), text_or_empty(doc, map, "category"),
                       text_or_empty(doc, map, "name"), text_or_empty(doc, map, "topic"), order_of(doc, map),
                       text_or_empty(doc, map, "kind") == "voice" ? ChannelKind::Voice : ChannelKind::Text,
                       get_boolean(doc, map, "archived").value_or(false)});
    });
    sort_by_order(out);
    return out;
}

std::vector<ObjId> list_maps(const Document& doc, const ObjId& list) {
    std::vector<ObjId> out;
    auto values = doc.values(list);
    // If the list's values cannot be read, the result is empty.
    if (!values) return out;
    out.reserve(values->size());
    for (const auto& value : *values) {
        // Only map elements are kept, so an index into this vector can differ from the index in
        // the list when the list holds other values.
        if (value.is_object(crdt::ObjType::Map)) out.push_back(value.id);
    }
    return out;
}

std::vector<MessageInfo> list_messages(const Document& doc, std::string_view channel) {
    std::vector<MessageInfo> out;
    auto list = message_list(doc, channel);
    if (!list) return out;
    auto messages = list_maps(doc, *list);
    out.reserve(messages.size());
    for (const auto& message : messages) out.push_back(read_message(doc, channel, message));
    return out;
}

std::vector<PersonInfo> list_people(const Document& doc) {
    std::vector<PersonInfo> out;
    for_each_entry(doc, "users", [&](const std::string& id, const ObjId& map) {
        out.push_back({id, text_or_empty(doc, map, "name"), text_or_empty(doc, map, "initials"),
                       get_integer(doc, map, "color_idx").value_or(0),
                       parse_status(text_or_empty(doc, map, "status")),
                       get_boolean(doc, map, "agent").value_or(false)});
    });
    // There is no sort here: people come in the key order of the users map.
    return out;
}

std::vector<CallParticipant> list_presence(const Document& doc, std::string_view channel) {
    std::vector<CallParticipant> out;
    auto voice = root_map(doc, "voice");
    if (!voice) return out;
    auto call = get_map(doc, *voice, channel);
    // When call is empty, keys_of gives nothing, so *call is used only inside the loop.
    for (const auto& user : keys_of(doc, call)) {
        auto presence = get_map(doc, *call, user);
        if (!presence) continue;
        auto flag = [&](std::string_view key) { return get_boolean(doc, *presence, key).value_or(false); };
        CallParticipant participant{user,
                                    get_string(doc, *presence, "ticket"),
                                    flag("talking"),
                                    flag("muted"),
                                    flag("deafened"),
                                    flag("audio_only"),
                                    flag("sharing")};
        // An empty ticket becomes absent, which keeps the field non-empty whenever it is present.
        if (participant.ticket && participant.ticket->empty()) participant.ticket.reset();
        out.push_back(std::move(participant));
    }
    // Talking participants move to the front, and each group keeps the key order it was read in.
    std::stable_partition(out.begin(), out.end(), [](const CallParticipant& p) { return p.talking; });
    return out;
}

std::string read_draft(const Document& doc, std::string_view key) {
    auto drafts = root_map(doc, "drafts");
    if (!drafts) return "";
    return get_text_content(doc, *drafts, key).value_or("");
}

std::int64_t read_count(const Document& doc, std::string_view channel, std::string_view person) {
    auto read = root_map(doc, "read");
    if (!read) return 0;
    auto counts = get_map(doc, *read, person);
    if (!counts) return 0;
    return get_integer(doc, *counts, channel).value_or(0);
}

std::size_t top_level_count(const Document& doc, std::string_view channel) {
    auto list = message_list(doc, channel);
    if (!list) return 0;
    std::size_t count = 0;
    for (const auto& message : list_maps(doc, *list)) {
        if (is_top_level(doc, message)) ++count;
    }
    return count;
}

std::uint32_t unread_count(const Document& doc, std::string_view channel, std::string_view person) {
    auto top = static_cast<std::int64_t>(top_level_count(doc, channel));
    std::int64_t seen = read_count(doc, channel, person);
    // A stored count at or past the total, for example 7 seen of 5, gives 0 rather than a negative
    // number.
    if (seen >= top) return 0;
    // A negative stored count means nothing was seen.
    std::int64_t unread = seen < 0 ? top : top - seen;
    // Clamped so that a count above the uint32 range cannot wrap.
    return static_cast<std::uint32_t>(
        std::min<std::int64_t>(unread, std::numeric_limits<std::uint32_t>::max()));
}

std::optional<std::size_t> find_message_index(const Document& doc, std::string_view channel,
                                              std::string_view id) {
    auto list = message_list(doc, channel);
    if (!list) return std::nullopt;
    std::size_t length = list_length(doc, *list);
    // Walks by list index rather than through list_maps, so the result is the position in the full
    // list; elements that are not maps are passed over.
    for (std::size_t index = 0; index < length; ++index) {
        auto message = get_map_at(doc, *list, index);
        if (message && get_string(doc, *message, "id").value_or("") == id) return index;
    }
    return std::nullopt;
}

std::optional<ObjId> find_message(const Document& doc, std::string_view channel, std::string_view id) {
    auto index = find_message_index(doc, channel, id);
    if (!index) return std::nullopt;
    // Looks up the list and the element again at the first matching index.
    return get_map_at(doc, *message_list(doc, channel), *index);
}

bool message_exists_anywhere(const Document& doc, std::string_view id) {
    // Every send asks this of every message, so each list is walked once for
    // its message objects rather than looked up again at every index.
    auto messages = root_map(doc, "messages");
    for (const auto& channel : keys_of(doc, messages)) {
        auto list = get_list(doc, *messages, channel);
        if (!list) continue;
        for (const auto& message : list_maps(doc, *list))
            if (get_string(doc, message, "id").value_or("") == id) return true;
    }
    return false;
}

std::string thread_draft_key(std::string_view channel, std::string_view root) {
    // For example, channel c1 and root m9 give "c1::t::m9".
    return std::string(channel) + "::t::" + std::string(root);
}

}  // namespace chat
