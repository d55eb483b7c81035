#pragma once

// Query results kept up to date by what each change touched. The refresh
// of the application reads the same channels every frame while the
// document changes a little at a time; this keeps the answers and, when
// changes arrive, reads again only what they touched: a new message is read
// and appended, an edited or reacted-to message is read again, anything
// else outside the cached messages drops the small answers (channels,
// people, ...) to be read afresh. Every answer is exactly what a fresh
// query would return.
//
// The changes are found by the document's change count, which commits its
// open transaction, so use the cache where a commit is due anyway (the
// per-frame refresh, after the frame's actions). Thread-bound like the
// document itself (debug builds check it).

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "apps/chat/src/doc/read_model.h"
#include "platform/base/owning_thread.h"

namespace chat {

class ReadCache {
public:
    const std::vector<WorkspaceInfo>& workspaces(Document& doc);
    const std::vector<CategoryInfo>& categories(Document& doc);
    const std::vector<ChannelInfo>& channels(Document& doc);
    const std::vector<PersonInfo>& people(Document& doc);
    const std::vector<MessageInfo>& messages(Document& doc, std::string_view channel);
    const std::vector<CallParticipant>& presence(Document& doc, std::string_view channel);
    std::uint32_t unread(Document& doc, std::string_view channel, std::string_view person);

    // What the last refresh did to the messages of `channel`, for the view
    // to patch its rows instead of rebuilding them: the rows from
    // `first_changed` on are new or re-read (equal to the count when none
    // is), and `rewritten` lists re-read rows before that. Reset by the
    // next refresh that finds changes.
    struct MessagesDelta {
        std::size_t first_changed = 0;
        std::vector<std::size_t> rewritten;
        bool operator==(const MessagesDelta&) const = default;
    };
    MessagesDelta messages_delta(std::string_view channel) const;

    // Forgets everything (the next query reads afresh).
    void clear();

private:
    // The messages of one channel as read, with the objects inside each
    // message, so that a change to any of them finds its message.
    struct Channel {
        std::string id;
        std::optional<ObjId> list;
        std::vector<MessageInfo> infos;
        std::vector<ObjId> maps;                // each message's map, in list order
        std::vector<std::vector<ObjId>> inner;  // the objects inside each message
        std::unordered_map<ObjId, std::size_t> position;
        std::optional<std::size_t> top_level;  // messages that are not replies
        MessagesDelta delta;
    };
    struct Owner {
        Channel* channel = nullptr;
        ObjId message;
    };

    // Reads what changed since the last call.
    void sync(Document& doc);
    void refresh(Document& doc, Channel& channel, bool structure, const std::unordered_set<ObjId>& messages);
    void read_all(const Document& doc, Channel& channel);
    void read_one(const Document& doc, Channel& channel, std::size_t index, const ObjId& map);
    void index(Channel& channel, std::size_t index);
    void unindex(Channel& channel, std::size_t index);
    void drop_small_answers();
    std::size_t top_level(Document& doc, std::string_view channel);

    std::size_t m_seen = 0;  // changes read
    bool m_valid = false;
    std::optional<std::vector<WorkspaceInfo>> m_workspaces;
    std::optional<std::vector<CategoryInfo>> m_categories;
    std::optional<std::vector<ChannelInfo>> m_channels;
    std::optional<std::vector<PersonInfo>> m_people;
    std::map<std::string, Channel, std::less<>> m_messages;    // nodes never move: Owner points into it
    std::unordered_map<ObjId, Owner> m_owners;                 // every object inside a cached message
    std::unordered_map<ObjId, std::string> m_lists;            // message lists whose counts are kept
    std::map<std::string, std::size_t, std::less<>> m_counts;  // top-level counts of channels not cached
    std::map<std::string, std::vector<CallParticipant>, std::less<>> m_presence;
    std::map<std::pair<std::string, std::string>, std::uint32_t> m_unread;
    kivo::OwningThread m_thread;
};

}  // namespace chat
