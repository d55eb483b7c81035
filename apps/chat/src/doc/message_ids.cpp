/*
 * Keeps a counted set of id hashes covering every message map in the lists under the root's
 * "messages" map, so a lookup can reject an absent id without reading the document. `contains`
 * first calls `follow`, which walks the changes since the last call and patches the tables, or
 * calls `rebuild` when it cannot. `m_maps` gives each message map its hash and channel number,
 * `m_hashes` counts the maps per hash, and `m_list_channel` leads from each channel's current list
 * back to its number. `add` and `remove` keep `m_maps` and `m_hashes` in step. A hash hit is
 * settled by `message_exists_anywhere`.
 */
#include "apps/chat/src/doc/message_ids.h"

#include <algorithm>
#include <functional>

#include "apps/chat/src/doc/read_model.h"

namespace chat {

namespace {

// Past this many new changes at once (a sync catching up), reading them
// costs more than reading everything afresh.
constexpr std::size_t most_changes_followed = 2000;

// A collision only sends the lookup on to the full read, so the standard library's hash is enough.
std::uint64_t hash_of(std::string_view id) {
    return std::hash<std::string_view>{}(id);
}

// A map with no string "id" hashes as the empty string, the same value `follow` gives a newly
// inserted map before its id is read.
std::uint64_t id_hash(const Document& doc, const ObjId& map) {
    return hash_of(get_string(doc, map, "id").value_or(""));
}

}  // namespace

// The tables describe only the changes followed so far, so `follow` runs first. A hash with no
// count is a final miss, and a hit is checked against the document.
bool MessageIds::contains(Document& doc, std::string_view id) {
    follow(doc);
    if (!m_hashes.contains(hash_of(id))) return false;
    return message_exists_anywhere(doc, id);
}

// Channels are numbered in order of first sight by a linear search. A new key gets an entry with
// no list yet. Only `rebuild` empties `m_channels`, so a number stays tied to its key until the
// next rebuild.
std::uint32_t MessageIds::channel_number(std::string_view channel) {
    auto found =
        std::find_if(m_channels.begin(), m_channels.end(), [&](const Channel& c) { return c.id == channel; });
    if (found != m_channels.end()) return static_cast<std::uint32_t>(found - m_channels.begin());
    m_channels.push_back({std::string(channel), std::nullopt});
    return static_cast<std::uint32_t>(m_channels.size() - 1);
}

// A map already present keeps its old entry and its hash is not counted again. A caller that needs
// to store a new hash must remove the map first.
void MessageIds::add(const ObjId& map, std::uint64_t hash, std::uint32_t channel) {
    auto [entry, added] = m_maps.try_emplace(map, Entry{hash, channel});
    if (!added) return;
    ++m_hashes[hash];
}

// An unknown map is ignored, so deleting a list element that is not an indexed map, or deleting it
// twice, changes nothing.
void MessageIds::remove(const ObjId& map) {
    auto entry = m_maps.find(map);
    if (entry == m_maps.end()) return;
    auto count = m_hashes.find(entry->second.hash);
    // Erasing a count that reaches zero keeps the rule that every hash in `m_hashes` belongs to at
    // least one map.
    if (count != m_hashes.end() && --count->second == 0) m_hashes.erase(count);
    m_maps.erase(entry);
}

// Channel numbers are emptied with the rest, so numbers handed out earlier mean nothing
// afterwards. With no messages map, or keys that cannot be read, the index stays empty.
void MessageIds::rebuild(const Document& doc) {
    m_maps.clear();
    m_hashes.clear();
    m_list_channel.clear();
    m_channels.clear();
    m_messages = get_map(doc, ObjId::root(), "messages");
    if (!m_messages) return;
    auto keys = doc.keys(*m_messages);
    if (!keys) return;
    for (const std::string& key : *keys) read_channel(doc, channel_number(key));
}

void MessageIds::read_channel(const Document& doc, std::uint32_t channel) {
    // First every map recorded for this channel is dropped, since the list may be another object
    // now, and its current elements are added again below. `next` is taken before `remove` erases
    // the current entry.
    for (auto it = m_maps.begin(); it != m_maps.end();) {
        auto next = std::next(it);
        if (it->second.channel == channel) remove(it->first);
        it = next;
    }
    Channel& c = m_channels[channel];
    // The old list must no longer route operations to this channel.
    if (c.list) m_list_channel.erase(*c.list);
    c.list = m_messages ? get_list(doc, *m_messages, c.id) : std::nullopt;
    if (!c.list) return;
    m_list_channel[*c.list] = channel;
    // Each map's id is read here, so maps added by a channel read already hold their current hash.
    for (const ObjId& map : list_maps(doc, *c.list)) add(map, id_hash(doc, map), channel);
}

void MessageIds::follow(Document& doc) {
    m_thread.check();
    std::size_t const count = doc.change_count();
    if (m_valid && count == m_seen) return;
    auto start_afresh = [&] {
        rebuild(doc);
        m_seen = count;
        m_valid = true;
    };
    // Starts afresh on first use, when the count went down, or when too many changes are new. For
    // example, with `m_seen` at 100 a count of 2101 means 2001 new changes and a rebuild, while
    // 2100 is still followed.
    if (!m_valid || count < m_seen || count - m_seen > most_changes_followed) return start_afresh();

    // Maps whose id is read once every change is in: a map inserted and its
    // id written in the same change, or written again later.
    std::vector<ObjId> reread;
    std::vector<std::uint32_t> channels;  // whose list was created or replaced
    for (std::size_t i = m_seen; i < count; ++i) {
        auto change = doc.change_at(i);
        if (!change) return start_afresh();
        // Each operation's id is the change's start_op plus the widths of the operations before
        // it. The counter therefore advances before any `continue`.
        std::uint64_t counter = change->start_op;
        for (const crdt::Op& op : change->ops) {
            std::uint64_t const id = counter;
            counter += op.width();
            if (op.obj.is_root()) {
                // The map of the channels' lists itself may be another now.
                if (op.key == "messages") return start_afresh();
                continue;
            }
            // A write to the messages map creates or replaces the list under `op.key`. That
            // channel is queued for a full read instead of being patched.
            if (m_messages && op.obj == *m_messages) {
                channels.push_back(channel_number(op.key));
                continue;
            }
            if (auto list = m_list_channel.find(op.obj); list != m_list_channel.end()) {
                // A map inserted into a list is a message, and its object id is the insert's own
                // id. It is counted under the empty-string hash for now and queued for a re-read,
                // because its "id" may be written later in this change or in another one.
                if (op.action == crdt::OpAction::InsertObject && op.type == crdt::ObjType::Map) {
                    ObjId const map{id, change->actor, 0};
                    add(map, hash_of(""), list->second);
                    reread.push_back(map);
                } else if (op.action == crdt::OpAction::DeleteSeq) {
                    // A list element's id is that of the operation that
                    // inserted it, which for an object is the object's id.
                    if (op.len > m_maps.size()) {
                        // A run longer than the whole index would cost more to walk element by
                        // element than a read of its channel, so the channel is queued instead.
                        channels.push_back(list->second);
                        continue;
                    }
                    // The run's elements take consecutive counters from `op.ref`. For example, a
                    // ref with counter 40 and a length of 3 removes maps 40, 41 and 42 of that
                    // actor, where indexed.
                    for (std::uint64_t k = 0; k < op.len; ++k)
                        remove(ObjId{op.ref.counter + k, op.ref.actor, 0});
                }
                continue;
            }
            // Only a write of "id" on an indexed map changes its hash. Other keys, and objects
            // nested inside a message, leave it alone.
            if (op.key == "id" && m_maps.contains(op.obj)) reread.push_back(op.obj);
        }
    }
    // Channels are read before the queued maps. A map dropped by a channel read is then skipped,
    // and a map the read added again is re-read harmlessly.
    m_seen = count;
    // Removing duplicates means each channel is read once, however many operations named it.
    std::sort(channels.begin(), channels.end());
    channels.erase(std::unique(channels.begin(), channels.end()), channels.end());
    for (std::uint32_t channel : channels) read_channel(doc, channel);
    for (const ObjId& map : reread) {
        auto entry = m_maps.find(map);
        if (entry == m_maps.end()) continue;  // deleted since, or its channel read again
        std::uint32_t const channel = entry->second.channel;
        // The map is removed and then added because `add` keeps an existing entry unchanged.
        remove(map);
        add(map, id_hash(doc, map), channel);
    }
}

}  // namespace chat
