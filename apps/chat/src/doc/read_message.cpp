// Reading one message map into its record.

#include <algorithm>
#include <unordered_map>

#include "apps/chat/src/doc/read_model.h"
#include "apps/chat/src/doc/work_store.h"
#include "apps/chat/src/records/action_json.h"

namespace chat {

namespace {

// Calls `visit(map)` for every map element of the list at `key`.
template <typename Visit>
void for_each_element(const Document& doc, const ObjId& message, std::string_view key, Visit visit) {
    // A missing list, or a key holding something else, leaves visit uncalled; list elements that
    // are not maps are skipped.
    auto list = get_list(doc, message, key);
    if (!list) return;
    for (const auto& element : list_maps(doc, *list)) visit(element);
}

std::vector<ReactionGroup> read_reactions(const Document& doc, const ObjId& message) {
    std::vector<ReactionGroup> groups;
    std::unordered_map<std::string, std::size_t> group_of;
    for_each_element(doc, message, "reactions", [&](const ObjId& entry) {
        auto emoji = get_string(doc, entry, "emoji").value_or("");
        // An entry with no emoji is dropped, while one with no user still counts, under the user
        // "".
        if (emoji.empty()) return;
        auto user = get_string(doc, entry, "user").value_or("");
        // try_emplace stores a group's index only the first time its emoji appears, so groups keep
        // first-seen order until the sort.
        auto [found, inserted] = group_of.try_emplace(emoji, groups.size());
        if (inserted) groups.push_back({emoji, {}});
        auto& users = groups[found->second].users;
        // A user who reacted twice with the same emoji is listed once.
        if (std::find(users.begin(), users.end(), user) == users.end()) users.push_back(std::move(user));
    });
    // Larger groups come first and ties go by emoji byte order; for example, a with 2 users, b
    // with 2 and c with 3 come out as c, a, b.
    std::stable_sort(groups.begin(), groups.end(), [](const ReactionGroup& a, const ReactionGroup& b) {
        if (a.users.size() != b.users.size()) return a.users.size() > b.users.size();
        return a.emoji < b.emoji;
    });
    return groups;
}

std::optional<Attachment> read_attachment(const Document& doc, const ObjId& message) {
    auto map = get_map(doc, message, "attachment");
    if (!map) return std::nullopt;
    auto name = get_string(doc, *map, "name").value_or("");
    auto blob = get_string(doc, *map, "blob").value_or("");
    // A missing or empty blob falls back to the path key.
    if (blob.empty()) blob = get_string(doc, *map, "path").value_or("");
    auto kind = get_string(doc, *map, "kind").value_or("");
    auto dimension = [&](std::string_view key) {
        // Absent dimensions read 0; stored values are truncated to 32 bits.
        return static_cast<std::uint32_t>(get_integer(doc, *map, key).value_or(0));
    };
    auto size = static_cast<std::uint64_t>(get_integer(doc, *map, "size").value_or(0));
    if (kind == "image") return Attachment{Attachment::Image{name, blob, dimension("w"), dimension("h")}};
    if (kind == "video")
        return Attachment{Attachment::Video{name, blob, dimension("w"), dimension("h"), size}};
    // Any other kind, a missing one included, reads as a plain file.
    return Attachment{Attachment::File{name, blob, size}};
}

}  // namespace

MessageInfo read_message(const Document& doc, std::string_view channel, const ObjId& message) {
    MessageInfo info;
    info.channel = std::string(channel);
    info.id = get_string(doc, message, "id").value_or("");
    info.author = get_string(doc, message, "author").value_or("");
    info.time = get_integer(doc, message, "ts").value_or(0);
    info.text = get_text_content(doc, message, "text").value_or("");
    info.edited = get_boolean(doc, message, "edited").value_or(false);
    for_each_element(doc, message, "history", [&](const ObjId& entry) {
        info.history.push_back(
            {get_integer(doc, entry, "ts").value_or(0), get_string(doc, entry, "text").value_or("")});
    });
    info.reactions = read_reactions(doc, message);
    for_each_element(doc, message, "mentions", [&](const ObjId& entry) {
        info.mentions.push_back({get_string(doc, entry, "user").value_or(""),
                                 static_cast<std::uint64_t>(get_integer(doc, entry, "start").value_or(0)),
                                 static_cast<std::uint64_t>(get_integer(doc, entry, "len").value_or(0)),
                                 get_boolean(doc, entry, "agent").value_or(false)});
    });
    // An empty parent string counts as no parent, matching is_top_level in read_model.cpp.
    if (auto parent = get_string(doc, message, "parent"); parent && !parent->empty())
        info.parent = std::move(*parent);
    if (auto reference = get_string(doc, message, "reference")) {
        // A reference that decode_reference rejects is dropped, leaving the field empty.
        if (auto parsed = decode_reference(*reference)) info.reference = std::move(*parsed);
    }
    info.work = read_work(doc, message);
    info.attachment = read_attachment(doc, message);
    info.pinned = get_boolean(doc, message, "pinned").value_or(false);
    return info;
}

}  // namespace chat
