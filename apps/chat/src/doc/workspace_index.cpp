/*
 * Keeps a search catalog of every channel's messages and of the named lists in step with a CRDT
 * document. build_workspace_index reads a document copy in full. It records, for each message's
 * objects, which message and channel number own them, and the version it read.
 * WorkspaceIndex::adopt takes that build over, learns which list object holds each channel's
 * messages, and replays the changes the copy lacked. After that, follow replays new changes by
 * change index, and apply turns each operation into messages to re-read or remove. NeedsRebuild is
 * returned when names shown in message entries change, a channel's list is replaced, or a change
 * touches too many messages.
 */
#include "apps/chat/src/doc/workspace_index.h"

#include <algorithm>
#include <unordered_set>

namespace chat {

namespace {

// How often a build looks whether it is still wanted.
constexpr std::size_t cancel_check_every = 512;
// Past this many messages touched at once (a sync catching up, a bulk
// import), reading them would stall the UI thread for a noticeable time: a
// build on its own thread does it instead.
constexpr std::size_t most_messages_followed = 2000;

// Catalog key of a message's entry, the same key removal looks up.
std::string message_key(std::string_view id) {
    return "chat.message:" + std::string(id);
}

// The objects of a message that its entry is read from.
template <typename Put>
void message_objects(const Document& doc, const ObjId& map, Put put) {
    // Operations on any of these objects (the message map, its text, its attachment map) are
    // traced back to the message through MessageObjects.
    put(map);
    if (auto text = get_text(doc, map, "text")) put(*text);
    if (auto attachment = get_map(doc, map, "attachment")) put(*attachment);
}

// Whether two lists would give message entries different subtitles or
// indexed texts: the names they show.
bool same_names(const IndexedLists& a, const IndexedLists& b) {
    // The four-iterator std::equal also compares lengths, and order counts: the same channels in
    // another order differ.
    auto same_workspaces = std::equal(
        a.workspaces.begin(), a.workspaces.end(), b.workspaces.begin(), b.workspaces.end(),
        [](const WorkspaceInfo& x, const WorkspaceInfo& y) { return x.id == y.id && x.name == y.name; });
    auto same_channels = std::equal(a.channels.begin(), a.channels.end(), b.channels.begin(),
                                    b.channels.end(), [](const ChannelInfo& x, const ChannelInfo& y) {
                                        return x.id == y.id && x.name == y.name && x.kind == y.kind &&
                                               x.workspace == y.workspace;
                                    });
    auto same_people = std::equal(a.people.begin(), a.people.end(), b.people.begin(), b.people.end(),
                                  [](const PersonInfo& x, const PersonInfo& y) {
                                      return x.id == y.id && x.name == y.name && x.agent == y.agent;
                                  });
    return same_workspaces && same_channels && same_people;
}

// Whether the entries of the workspaces, conversations, categories and
// people would differ (a person's status, shown nowhere in search, does not
// count).
bool same_named_entries(const IndexedLists& a, const IndexedLists& b) {
    // Workspaces, channels and categories are compared whole, people only by id, name and agent.
    // So a person whose status alone changed counts as unchanged.
    return a.workspaces == b.workspaces && a.channels == b.channels && a.categories == b.categories &&
           same_names(a, b);
}

// Keys of every non-message entry; take_lists uses them to remove entries whose item left the
// lists.
std::vector<std::string> named_keys(const IndexedLists& lists) {
    std::vector<std::string> keys;
    for (const auto& w : lists.workspaces) keys.push_back("chat.workspace:" + w.id);
    for (const auto& c : lists.channels) keys.push_back("chat.channel:" + c.id);
    for (const auto& c : lists.categories) keys.push_back("chat.category:" + c.id);
    for (const auto& p : lists.people) keys.push_back("chat.person:" + p.id);
    return keys;
}

}  // namespace

IndexedLists read_indexed_lists(const Document& doc) {
    return {list_workspaces(doc), list_channels(doc), list_categories(doc), list_people(doc)};
}

WorkspaceIndexBuild build_workspace_index(Document& doc, const std::atomic<bool>& cancel) {
    WorkspaceIndexBuild out;
    out.lists = read_indexed_lists(doc);
    auto const inputs = out.lists.inputs();
    add_named_entries(out.catalog, inputs);
    std::size_t read = 0;
    for (const ChannelInfo& channel : out.lists.channels) {
        // A channel's number is its position in channel_ids. It is pushed before the list check,
        // so channels without messages still take a number and numbers follow the order of
        // lists.channels.
        auto const number = static_cast<std::uint32_t>(out.channel_ids.size());
        out.channel_ids.push_back(channel.id);
        auto list = message_list(doc, channel.id);
        if (!list) continue;
        for (const ObjId& map : list_maps(doc, *list)) {
            // The pre-increment checks at the 512th, 1024th… message. A cancelled build returns
            // partly filled, with no version set.
            if (++read % cancel_check_every == 0 && cancel.load(std::memory_order_relaxed)) {
                out.cancelled = true;
                return out;
            }
            add_message_entry(out.catalog, inputs, read_message(doc, channel.id, map));
            message_objects(doc, map, [&](const ObjId& object) { out.objects.put(object, map, number); });
        }
    }
    // The version is taken after all reads, so adopt replays exactly the changes the copy did not
    // have.
    out.version = doc.version_vector();
    return out;
}

WorkspaceIndex::Follow WorkspaceIndex::adopt(WorkspaceIndexBuild build, Document& doc,
                                             const IndexedLists& lists) {
    m_catalog = std::move(build.catalog);
    m_objects = std::move(build.objects);
    m_lists = std::move(build.lists);
    m_channel_ids = std::move(build.channel_ids);
    m_channel_numbers.clear();
    // Rebuilds the id-to-number lookup as the inverse of the build's channel_ids.
    for (std::uint32_t i = 0; i < m_channel_ids.size(); ++i) m_channel_numbers[m_channel_ids[i]] = i;
    m_ready = true;
    // Must come before apply, or inserts into channel lists would not be recognised as new
    // messages.
    read_lists_of_channels(doc);
    // Set before replaying, so the next follow starts after everything present now; the replay
    // itself goes by the build's version vector.
    m_seen = doc.change_count();
    // take_lists updates m_lists before apply, so re-read messages use the current names.
    auto named = take_lists(lists);
    auto followed = apply(doc, doc.changes_since(build.version));
    return named == Follow::NeedsRebuild || followed == Follow::NeedsRebuild ? Follow::NeedsRebuild
                                                                             : Follow::Followed;
}

WorkspaceIndex::Follow WorkspaceIndex::follow(Document& doc, const IndexedLists& lists) {
    if (!m_ready) return Follow::Followed;
    auto const named = take_lists(lists);
    auto const count = doc.change_count();
    // Fewer changes than already followed means the change history is not the one followed, so
    // indices past m_seen mean nothing.
    if (count < m_seen) return Follow::NeedsRebuild;
    std::vector<crdt::Change> changes;
    changes.reserve(count - m_seen);
    for (std::size_t i = m_seen; i < count; ++i) {
        auto change = doc.change_at(i);
        if (!change) {
            // m_seen moves on even here, so the next follow does not meet the same gap; the
            // rebuild covers it.
            m_seen = count;
            return Follow::NeedsRebuild;
        }
        changes.push_back(std::move(*change));
    }
    m_seen = count;
    auto const followed = changes.empty() ? Follow::Followed : apply(doc, changes);
    return named == Follow::NeedsRebuild || followed == Follow::NeedsRebuild ? Follow::NeedsRebuild
                                                                             : Follow::Followed;
}

// The catalog's named entries are updated in place even when a rebuild is asked for. For example,
// renaming c_general to "lobby" updates the channel entry at once, then returns NeedsRebuild for
// the message subtitles.
WorkspaceIndex::Follow WorkspaceIndex::take_lists(const IndexedLists& lists) {
    if (same_named_entries(lists, m_lists)) return Follow::Followed;
    auto const names_kept = same_names(lists, m_lists);
    std::unordered_set<std::string> now;
    for (auto& key : named_keys(lists)) now.insert(std::move(key));
    for (const auto& key : named_keys(m_lists))
        if (!now.count(key)) m_catalog.remove(key);
    add_named_entries(m_catalog, lists.inputs());
    m_lists = lists;
    return names_kept ? Follow::Followed : Follow::NeedsRebuild;
}

void WorkspaceIndex::read_lists_of_channels(const Document& doc) {
    // Maps each list under the root "messages" map to its channel key; keys whose value is not a
    // list are skipped.
    m_channel_of_list.clear();
    m_messages_map = get_map(doc, ObjId::root(), "messages");
    if (!m_messages_map) return;
    auto channels = doc.keys(*m_messages_map);
    if (!channels) return;
    for (const auto& channel : *channels)
        if (auto list = get_list(doc, *m_messages_map, channel)) m_channel_of_list[*list] = channel;
}

// A channel not seen yet gets the next free number: with 5 numbered channels, a new one gets 5.
// try_emplace leaves an existing number unchanged.
std::uint32_t WorkspaceIndex::channel_number(const std::string& channel) {
    auto [it, inserted] =
        m_channel_numbers.try_emplace(channel, static_cast<std::uint32_t>(m_channel_ids.size()));
    if (inserted) m_channel_ids.push_back(channel);
    return it->second;
}

bool WorkspaceIndex::touches_lists(const std::vector<crdt::Change>& changes) const {
    for (const auto& change : changes)
        for (const auto& op : change.ops)
            if (op.obj.is_root() || (m_messages_map && op.obj == *m_messages_map)) return true;
    return false;
}

WorkspaceIndex::Follow WorkspaceIndex::apply(Document& doc, const std::vector<crdt::Change>& changes) {
    auto result = Follow::Followed;
    if (touches_lists(changes)) {
        // A channel's list that is replaced (two members created it at
        // once) holds other messages now: only a full read can tell which.
        auto const before = m_channel_of_list;
        read_lists_of_channels(doc);
        std::unordered_map<std::string, ObjId> list_of;
        for (const auto& [list, channel] : m_channel_of_list) list_of.emplace(channel, list);
        for (const auto& [list, channel] : before) {
            auto now = list_of.find(channel);
            // A channel whose list is gone or is now another object needs a full read. A channel
            // newly present does not trigger this.
            if (now == list_of.end() || !(now->second == list)) result = Follow::NeedsRebuild;
        }
    }

    // Keyed by message map, so a message touched by many operations is read once.
    std::unordered_map<ObjId, std::uint32_t> to_read;
    std::vector<ObjId> to_remove;
    for (const auto& change : changes) {
        // Operation ids run from start_op, advancing by each operation's width. For example, with
        // start_op 40, a first insert of width 1 creates object 40 of that actor, and the next
        // operation has counter 41.
        std::uint64_t counter = change.start_op;
        for (const auto& op : change.ops) {
            if (auto list = m_channel_of_list.find(op.obj); list != m_channel_of_list.end()) {
                if (op.action == crdt::OpAction::InsertObject)
                    to_read[ObjId{counter, change.actor, 0}] = channel_number(list->second);
                else if (op.action == crdt::OpAction::DeleteSeq)
                    for (std::uint64_t k = 0; k < op.len; ++k)
                        to_remove.push_back(ObjId{op.ref.counter + k, op.ref.actor, 0});
            } else if (auto owner = m_objects.find(op.obj); owner && !owner->deleted) {
                to_read[owner->message] = owner->channel;
            }
            counter += op.width();
        }
    }
    // Past 2000 messages nothing is indexed here; the whole follow is left to a new build.
    if (to_read.size() + to_remove.size() > most_messages_followed) return Follow::NeedsRebuild;
    for (const auto& [map, channel] : to_read) index_message(doc, map, channel);
    for (const auto& map : to_remove) {
        auto owner = m_objects.find(map);
        // Deleted list elements that are not indexed message maps are ignored.
        if (!owner || !(owner->message == map)) continue;
        if (auto id = get_string(doc, map, "id")) m_catalog.remove(message_key(*id));
        // Marked rather than dropped, so later operations on its objects are skipped by the owner
        // check above.
        m_objects.mark_deleted(map);
    }
    return result;
}

// channel is a number into m_channel_ids; the entry is read with the current lists' names, and the
// message's objects are registered again.
void WorkspaceIndex::index_message(Document& doc, const ObjId& map, std::uint32_t channel) {
    const std::string& channel_id = m_channel_ids[channel];
    add_message_entry(m_catalog, m_lists.inputs(), read_message(doc, channel_id, map));
    message_objects(doc, map, [&](const ObjId& object) { m_objects.put(object, map, channel); });
}

}  // namespace chat
