#pragma once

// The ids of every message in every channel's list, kept up to date by the
// document's changes, so that a new message's id is checked for uniqueness
// without reading the workspace. Every send asks this, and at several
// thousand messages reading them all costs milliseconds a send.
//
// Each message is kept as a 64-bit hash of its id: a miss is exact (every
// message's hash is here), and a hit, which only a duplicate send or a hash
// collision makes, is confirmed by reading the workspace, so the answer is
// always that of `message_exists_anywhere`.
//
// Following reads the changes since the last call (the document's change
// count commits its open transaction, as an action does before its checks
// anyway). A new message costs one read of its id; a deleted message, a
// table lookup; a channel whose list is created or replaced, a read of that
// channel; the root's message lists replaced, a read of everything.
// Thread-bound like the document.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "apps/chat/src/doc/fields.h"
#include "platform/base/owning_thread.h"

namespace chat {

class MessageIds {
public:
    // Whether a message with this id lies in any channel's list.
    bool contains(Document& doc, std::string_view id);
    // How many messages are indexed (after the last call that followed).
    std::size_t size() const { return m_maps.size(); }

private:
    struct Entry {
        std::uint64_t hash = 0;
        std::uint32_t channel = 0;  // an index into m_channels
    };
    struct Channel {
        std::string id;
        std::optional<ObjId> list;
    };

    void follow(Document& doc);
    void rebuild(const Document& doc);
    void read_channel(const Document& doc, std::uint32_t channel);
    std::uint32_t channel_number(std::string_view channel);
    void add(const ObjId& map, std::uint64_t hash, std::uint32_t channel);
    void remove(const ObjId& map);

    bool m_valid = false;
    std::size_t m_seen = 0;  // changes followed
    std::optional<ObjId> m_messages;
    std::vector<Channel> m_channels;
    std::unordered_map<ObjId, std::uint32_t> m_list_channel;    // each channel's current list
    std::unordered_map<ObjId, Entry> m_maps;                    // every message map in a list
    std::unordered_map<std::uint64_t, std::uint32_t> m_hashes;  // how many maps have each hash
    kivo::OwningThread m_thread;
};

}  // namespace chat
