/*
 * Caches answers read from the document: the lists of workspaces, categories, channels and people,
 * each channel's messages, presence, top-level counts and unread counts. Every getter except
 * `top_level` calls `sync` first. `sync` reads the changes since the last call through
 * `touched_by` and drops or patches only what they reach. Too many changes, an unreadable change
 * or a write to the root clears everything. A cached channel keeps parallel vectors of infos, maps
 * and nested objects, and `index` records in `m_owners` which message each object lies in, so a
 * write deep inside a message re-reads just that message. `refresh` patches a channel after its
 * list changed, and `messages_delta` reports what the last sync changed.
 */
#include "apps/chat/src/doc/read_cache.h"

#include <algorithm>
#include <limits>

namespace chat {

namespace {

// Past this many new changes at once (a sync catching up), reading them
// costs more than reading afresh.
constexpr std::size_t most_changes_followed = 2000;

// The query runs only when the slot is empty, so a slot reset by a sync is filled again on the
// next call.
template <typename T, typename Query>
const T& remember(std::optional<T>& slot, Query query) {
    if (!slot) slot = query();
    return *slot;
}

// The key is copied into a string only when a new answer is stored.
template <typename Map, typename Query>
const auto& remember_by(Map& map, std::string_view key, Query query) {
    auto found = map.find(key);
    if (found == map.end()) found = map.emplace(std::string(key), query()).first;
    return found->second;
}

// Every object nested in `obj`, depth first.
void collect_inner(const Document& doc, const ObjId& obj, crdt::ObjType type, std::vector<ObjId>& out) {
    // Each object is pushed before its own descendants. A map or list that cannot be read adds
    // nothing, and other object types are not entered.
    if (type == crdt::ObjType::Map) {
        std::vector<crdt::EntryView> entries;
        if (!doc.map_views(obj, entries)) return;
        std::vector<std::pair<ObjId, crdt::ObjType>> children;
        for (const auto& e : entries)
            if (e.value.is_object()) children.emplace_back(e.value.id, *e.value.object);
        for (const auto& [id, kind] : children) {
            out.push_back(id);
            collect_inner(doc, id, kind, out);
        }
    } else if (type == crdt::ObjType::List) {
        std::vector<crdt::ValueView> values;
        if (!doc.list_views(obj, values)) return;
        std::vector<std::pair<ObjId, crdt::ObjType>> children;
        for (const auto& v : values)
            if (v.is_object()) children.emplace_back(v.id, *v.object);
        for (const auto& [id, kind] : children) {
            out.push_back(id);
            collect_inner(doc, id, kind, out);
        }
    }
}

// What a run of changes touched: the objects their operations wrote to,
// leaving out objects they created (their parents are written to as well).
struct Touched {
    std::unordered_set<ObjId> objects;
    bool complete = true;  // false when a change could not be read
    // Whether a "parent" key was written anywhere: a message may have become
    // a reply or stopped being one.
    bool parents = false;
    // The maps inserted into each object, and the objects written to in any
    // other way: a list only appended to keeps its other elements.
    std::unordered_map<ObjId, std::vector<ObjId>> inserted;
    std::unordered_set<ObjId> rewritten;
};

// Operation ids are counted as start_op plus the widths of the operations before them. An insert
// of a map goes under `inserted` and every other operation under `rewritten`, so a list seen only
// in `inserted` only gained maps. Objects created within the run are removed from `objects` at the
// end, even when later operations wrote into them, because the operation that created them wrote
// to their parent.
Touched touched_by(Document& doc, std::size_t from, std::size_t to) {
    Touched out;
    std::unordered_set<ObjId> created;
    for (std::size_t i = from; i < to; ++i) {
        auto change = doc.change_at(i);
        if (!change) {
            // The caller clears everything when `complete` is false, so the partial result is
            // never used.
            out.complete = false;
            return out;
        }
        std::uint64_t counter = change->start_op;
        for (const auto& op : change->ops) {
            if (op.action == crdt::OpAction::MakeObject || op.action == crdt::OpAction::InsertObject)
                created.insert(ObjId{counter, change->actor, 0});
            if (op.action == crdt::OpAction::InsertObject && op.type == crdt::ObjType::Map)
                out.inserted[op.obj].push_back(ObjId{counter, change->actor, 0});
            else
                out.rewritten.insert(op.obj);
            out.objects.insert(op.obj);
            out.parents |= op.key == "parent";
            counter += op.width();
        }
    }
    for (const auto& id : created) out.objects.erase(id);
    return out;
}

}  // namespace

// With `m_valid` false, the next sync takes the current count without reading any changes, and the
// getters refill their answers on demand.
void ReadCache::clear() {
    m_valid = false;
    m_seen = 0;
    drop_small_answers();
    m_messages.clear();
    m_owners.clear();
    m_lists.clear();
    m_counts.clear();
}

void ReadCache::drop_small_answers() {
    m_workspaces.reset();
    m_categories.reset();
    m_channels.reset();
    m_people.reset();
    m_presence.clear();
    m_unread.clear();
}

void ReadCache::sync(Document& doc) {
    m_thread.check();
    auto count = doc.change_count();
    if (m_valid && count == m_seen) return;
    // For example, with `m_seen` at 10 a count of 2011 clears everything, while 2010 follows the
    // 2000 new changes.
    if (!m_valid || count < m_seen || count - m_seen > most_changes_followed) {
        clear();
        m_seen = count;
        m_valid = true;
        return;
    }
    auto touched = touched_by(doc, m_seen, count);
    // `m_seen` advances before the check, but the clear below sets it again in any case.
    m_seen = count;
    if (!touched.complete) {
        clear();
        m_seen = count;
        m_valid = true;
        return;
    }
    // Every cached channel's delta is reset to report no change, with first_changed at its end and
    // nothing rewritten, so channels this sync does not reach report nothing.
    for (auto& [id, channel] : m_messages) channel.delta = {channel.infos.size(), {}};

    // Sort what was touched by the message it lies in.
    std::map<Channel*, std::unordered_set<ObjId>> rewritten;
    std::unordered_set<Channel*> restructured;
    std::unordered_set<std::string> recount;
    std::map<std::string, ObjId> appended;  // channel → its list
    bool elsewhere = false;
    // Each touched object lies inside a cached message (found in `m_owners`), is a known channel
    // list (found in `m_lists`), or is something else.
    for (const auto& obj : touched.objects) {
        if (obj.is_root()) {
            // The root holds the channels' lists: any of them may be another now.
            clear();
            m_seen = count;
            m_valid = true;
            return;
        }
        if (auto owner = m_owners.find(obj); owner != m_owners.end()) {
            rewritten[owner->second.channel].insert(owner->second.message);
        } else if (auto list = m_lists.find(obj); list != m_lists.end()) {
            // A cached channel's list is re-read structurally. An uncached channel whose list only
            // gained maps keeps its count and has it adjusted below; any other change drops its
            // count.
            auto cached = m_messages.find(list->second);
            if (cached != m_messages.end()) restructured.insert(&cached->second);
            // Messages only appended to a channel counted here add to its
            // count: counting a long channel again reads every message.
            if (cached == m_messages.end() && !touched.rewritten.count(obj))
                appended.emplace(list->second, obj);
            else
                recount.insert(list->second);
        } else {
            // Such a write can change the small answers, and it may be a write to the messages map
            // itself.
            elsewhere = true;
        }
    }
    if (elsewhere) {
        drop_small_answers();
        // The channels' lists hang off one map: one may have been replaced.
        for (auto& [id, channel] : m_messages) {
            // A channel whose list object is the same keeps its cache. One whose list was replaced
            // or removed is read whole and reported as changed from position 0.
            if (message_list(doc, id) == channel.list) continue;
            if (channel.list) m_lists.erase(*channel.list);
            read_all(doc, channel);
            channel.delta = {0, {}};
            channel.top_level.reset();
            recount.insert(id);
        }
        // A message of a channel whose messages are not cached may have
        // become a reply or stopped being one, or a channel's list may be
        // another now. Anything else (a channel marked read, a call joined)
        // leaves the counts alone: counting a long channel again costs a
        // read of every message in it.
        auto messages = get_map(doc, ObjId::root(), "messages");
        // A "parent" write or a write to the messages map makes every kept count doubtful. Lists
        // known only for counted channels are forgotten along with the counts.
        if (touched.parents || (messages && touched.objects.count(*messages))) {
            m_counts.clear();
            std::erase_if(m_lists, [&](const auto& entry) { return !m_messages.count(entry.second); });
        }
    }
    for (const auto& id : recount) m_counts.erase(id);
    for (const auto& [appended_id, list] : appended) {
        // Clang before 16 cannot capture a structured binding in a lambda.
        const auto& id = appended_id;
        // Unread answers for the channel are built on its count, so they go even when no count is
        // kept.
        std::erase_if(m_unread, [&](const auto& entry) { return entry.first.first == id; });
        auto counted = m_counts.find(id);
        if (counted == m_counts.end()) continue;
        // Each appended map without a parent adds one. For example, a count of 7 with two maps
        // appended, one of them a reply, becomes 8.
        for (const auto& map : touched.inserted[list])
            if (get_string(doc, map, "parent").value_or("").empty()) ++counted->second;
    }
    for (auto& [id, channel] : m_messages) {
        auto found = rewritten.find(&channel);
        bool structure = restructured.count(&channel) > 0;
        if (!structure && found == rewritten.end()) continue;
        // This empty set is passed when only the structure changed.
        static const std::unordered_set<ObjId> none;
        refresh(doc, channel, structure, found == rewritten.end() ? none : found->second);
        // The channel's top-level count is computed again from its infos on the next request.
        channel.top_level.reset();
        // Clang before 16 cannot capture a structured binding in a lambda.
        const auto& channel_id = id;
        std::erase_if(m_unread, [&](const auto& entry) { return entry.first.first == channel_id; });
    }
    for (const auto& id : recount)
        std::erase_if(m_unread, [&](const auto& entry) { return entry.first.first == id; });
}

// `position` leads from a map to its slot. `m_owners` points the map and each nested object at
// this Channel, so a slot must be unindexed before its nested list or its Channel changes.
void ReadCache::index(Channel& channel, std::size_t at) {
    channel.position[channel.maps[at]] = at;
    m_owners[channel.maps[at]] = {&channel, channel.maps[at]};
    for (const auto& obj : channel.inner[at]) m_owners[obj] = {&channel, channel.maps[at]};
}

// This must run while `inner[at]` still lists the slot's old nested objects, which is why callers
// call it before `read_one`.
void ReadCache::unindex(Channel& channel, std::size_t at) {
    channel.position.erase(channel.maps[at]);
    m_owners.erase(channel.maps[at]);
    for (const auto& obj : channel.inner[at]) m_owners.erase(obj);
}

// Overwrites one slot in place. Callers unindex before and index after, so `m_owners` follows the
// new nested objects.
void ReadCache::read_one(const Document& doc, Channel& channel, std::size_t at, const ObjId& map) {
    channel.infos[at] = read_message(doc, channel.id, map);
    channel.maps[at] = map;
    channel.inner[at].clear();
    collect_inner(doc, map, crdt::ObjType::Map, channel.inner[at]);
}

// Every old slot is unindexed before the vectors are reassigned. The list is registered in
// `m_lists` so that writes to it are recognised. The caller sets the delta.
void ReadCache::read_all(const Document& doc, Channel& channel) {
    for (std::size_t i = 0; i < channel.maps.size(); ++i) unindex(channel, i);
    channel.list = message_list(doc, channel.id);
    auto maps = channel.list ? list_maps(doc, *channel.list) : std::vector<ObjId>{};
    channel.infos.assign(maps.size(), {});
    channel.maps.assign(maps.size(), {});
    channel.inner.assign(maps.size(), {});
    for (std::size_t i = 0; i < maps.size(); ++i) {
        read_one(doc, channel, i, maps[i]);
        index(channel, i);
    }
    if (channel.list) m_lists[*channel.list] = channel.id;
}

void ReadCache::refresh(Document& doc, Channel& channel, bool structure,
                        const std::unordered_set<ObjId>& messages) {
    // Touched maps no longer in the channel are skipped. Positions are sorted so that `rewritten`
    // is reported in order.
    std::vector<std::size_t> reread;
    for (const auto& map : messages) {
        auto at = channel.position.find(map);
        if (at != channel.position.end()) reread.push_back(at->second);
    }
    std::sort(reread.begin(), reread.end());
    for (auto at : reread) {
        unindex(channel, at);
        read_one(doc, channel, at, channel.maps[at]);
        index(channel, at);
    }
    std::size_t first_changed = channel.infos.size();
    if (structure) {
        auto maps = channel.list ? list_maps(doc, *channel.list) : std::vector<ObjId>{};
        std::size_t old = channel.maps.size();
        // The list counts as only appended to when the old maps are an exact prefix of the new
        // ones. For example, old [a, b] and new [a, b, c] reads only c and sets first_changed to
        // 2.
        bool appended =
            maps.size() >= old && std::equal(channel.maps.begin(), channel.maps.end(), maps.begin());
        if (appended) {
            channel.infos.resize(maps.size());
            channel.maps.resize(maps.size());
            channel.inner.resize(maps.size());
            for (std::size_t i = old; i < maps.size(); ++i) {
                read_one(doc, channel, i, maps[i]);
                index(channel, i);
            }
            first_changed = old;
        } else {
            // Messages deleted or inserted before the end: keep what is
            // still there, in its new place.
            std::vector<MessageInfo> infos(maps.size());
            std::vector<std::vector<ObjId>> inner(maps.size());
            std::vector<bool> fresh(maps.size(), true);
            for (std::size_t i = 0; i < maps.size(); ++i) {
                auto at = channel.position.find(maps[i]);
                if (at == channel.position.end()) continue;
                infos[i] = std::move(channel.infos[at->second]);
                inner[i] = std::move(channel.inner[at->second]);
                fresh[i] = false;
            }
            for (std::size_t i = 0; i < channel.maps.size(); ++i) unindex(channel, i);
            channel.infos = std::move(infos);
            channel.inner = std::move(inner);
            channel.maps = maps;
            for (std::size_t i = 0; i < maps.size(); ++i) {
                if (fresh[i]) read_one(doc, channel, i, maps[i]);
                index(channel, i);
            }
            first_changed = 0;
        }
    }
    // Rewritten positions at or beyond first_changed are already covered by it and are left out.
    channel.delta.first_changed = first_changed;
    for (auto at : reread)
        if (at < first_changed) channel.delta.rewritten.push_back(at);
}

ReadCache::MessagesDelta ReadCache::messages_delta(std::string_view channel) const {
    auto found = m_messages.find(channel);
    // A channel whose messages are not cached gives a default-constructed delta.
    if (found == m_messages.end()) return {};
    return found->second.delta;
}

const std::vector<WorkspaceInfo>& ReadCache::workspaces(Document& doc) {
    sync(doc);
    return remember(m_workspaces, [&] { return list_workspaces(doc); });
}

const std::vector<CategoryInfo>& ReadCache::categories(Document& doc) {
    sync(doc);
    return remember(m_categories, [&] { return list_categories(doc); });
}

const std::vector<ChannelInfo>& ReadCache::channels(Document& doc) {
    sync(doc);
    return remember(m_channels, [&] { return list_channels(doc); });
}

const std::vector<PersonInfo>& ReadCache::people(Document& doc) {
    sync(doc);
    return remember(m_people, [&] { return list_people(doc); });
}

const std::vector<MessageInfo>& ReadCache::messages(Document& doc, std::string_view channel) {
    sync(doc);
    auto found = m_messages.find(channel);
    if (found == m_messages.end()) {
        // The first request reads the channel whole and reports it changed from position 0. Any
        // kept count is dropped, because `top_level` then counts from the infos.
        found = m_messages.emplace(std::string(channel), Channel{}).first;
        found->second.id = std::string(channel);
        m_counts.erase(found->first);
        read_all(doc, found->second);
        found->second.delta = {0, {}};
    }
    return found->second.infos;
}

const std::vector<CallParticipant>& ReadCache::presence(Document& doc, std::string_view channel) {
    sync(doc);
    return remember_by(m_presence, channel, [&] { return list_presence(doc, channel); });
}

// This does not sync by itself. A cached channel counts its infos that have no parent. Otherwise a
// count is kept only when the channel's list exists, and that list goes into `m_lists` so that
// `sync` can adjust or drop the count.
std::size_t ReadCache::top_level(Document& doc, std::string_view channel) {
    if (auto cached = m_messages.find(channel); cached != m_messages.end()) {
        auto& c = cached->second;
        if (!c.top_level)
            c.top_level = static_cast<std::size_t>(std::count_if(
                c.infos.begin(), c.infos.end(), [](const MessageInfo& m) { return !m.parent; }));
        return *c.top_level;
    }
    if (auto counted = m_counts.find(channel); counted != m_counts.end()) return counted->second;
    auto count = top_level_count(doc, channel);
    if (auto list = message_list(doc, channel)) {
        m_lists[*list] = std::string(channel);
        m_counts.emplace(std::string(channel), count);
    }
    return count;
}

std::uint32_t ReadCache::unread(Document& doc, std::string_view channel, std::string_view person) {
    sync(doc);
    auto key = std::make_pair(std::string(channel), std::string(person));
    auto found = m_unread.find(key);
    if (found != m_unread.end()) return found->second;
    // The same sum as unread_count, from the counts kept here.
    auto top = static_cast<std::int64_t>(top_level(doc, channel));
    std::int64_t seen = read_count(doc, channel, person);
    std::uint32_t unread = 0;
    // For example, a top of 10 with 4 seen gives 6, a negative seen count gives all 10, and seen
    // at or above the top gives 0. Large results are clamped to the uint32 range.
    if (seen < top) {
        std::int64_t left = seen < 0 ? top : top - seen;
        unread = static_cast<std::uint32_t>(
            std::min<std::int64_t>(left, std::numeric_limits<std::uint32_t>::max()));
    }
    m_unread.emplace(std::move(key), unread);
    return unread;
}

}  // namespace chat
