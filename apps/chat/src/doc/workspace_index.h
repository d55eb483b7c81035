#pragma once

// The search catalog of the whole workspace: every channel's messages, not
// only those loaded on screen, with the workspaces, conversations,
// categories and people, in the entries fill_search_catalog makes.
//
// Reading every message of a large workspace takes seconds, so a build
// reads a copy of the document on another thread (build_workspace_index);
// the UI thread adopts the result and from then on follows the document's
// changes (WorkspaceIndex::follow), re-reading only the messages they
// touched, wherever they arrive: typed here, applied by sync, or sent by
// another program. A change that only a full read can follow (the channels'
// message lists replaced, a name shown in many entries changed) asks for a
// new build; the old catalog answers until it arrives.

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "apps/chat/src/doc/message_objects.h"
#include "apps/chat/src/doc/read_model.h"
#include "apps/chat/src/doc/search_catalog.h"

namespace chat {

// The lists the entries of a catalog were made from. Messages are not kept:
// their entries carry what was read.
struct IndexedLists {
    std::vector<WorkspaceInfo> workspaces;
    std::vector<ChannelInfo> channels;
    std::vector<CategoryInfo> categories;
    std::vector<PersonInfo> people;

    SearchInputs inputs() const { return {workspaces, channels, categories, {}, people}; }
    bool operator==(const IndexedLists&) const = default;
};

// What a build hands over: the catalog, where each message's objects lie,
// and the version of the document it read.
struct WorkspaceIndexBuild {
    kivo_search::SearchCatalog catalog{"Chat"};
    MessageObjects objects;
    IndexedLists lists;
    std::vector<std::string> channel_ids;  // the channel numbers `objects` uses
    crdt::VersionVector version;
    bool cancelled = false;
};

// Reads every message of `doc` into a fresh catalog. Stops early, with
// `cancelled` set, once `cancel` turns true. Runs on whichever thread owns
// `doc` (a copy made for it).
WorkspaceIndexBuild build_workspace_index(Document& doc, const std::atomic<bool>& cancel);

// The lists of `doc` as the application state holds them after a refresh.
IndexedLists read_indexed_lists(const Document& doc);

// The workspace's catalog on the UI thread. Thread-bound, like the document.
class WorkspaceIndex {
public:
    enum class Follow { Followed, NeedsRebuild };

    bool ready() const { return m_ready; }
    // Valid for the life of the index; its content changes as it follows.
    const kivo_search::SearchCatalog& catalog() const { return m_catalog; }

    // Takes over a build of a copy of `doc` and catches up with the changes
    // the copy lacked. `lists` are the document's lists now.
    Follow adopt(WorkspaceIndexBuild build, Document& doc, const IndexedLists& lists);
    // Brings the catalog up to the document's latest changes (a no-op when
    // nothing changed or before the first adoption).
    Follow follow(Document& doc, const IndexedLists& lists);
    // Whether the document has changes an adopted index has not followed
    // yet (reading the change count commits the open transaction).
    bool behind(Document& doc) const { return m_ready && doc.change_count() != m_seen; }

private:
    // Re-reads the messages `changes` touched.
    Follow apply(Document& doc, const std::vector<crdt::Change>& changes);
    // Re-adds the workspace, conversation, category and person entries
    // when the lists changed; Follow::NeedsRebuild when a name that message
    // entries show changed.
    Follow take_lists(const IndexedLists& lists);
    void read_lists_of_channels(const Document& doc);
    std::uint32_t channel_number(const std::string& channel);
    // Whether any operation of `changes` wrote to the root or the map of
    // the channels' message lists.
    bool touches_lists(const std::vector<crdt::Change>& changes) const;
    void index_message(Document& doc, const crdt::ObjId& map, std::uint32_t channel);

    bool m_ready = false;
    kivo_search::SearchCatalog m_catalog{"Chat"};
    MessageObjects m_objects;
    IndexedLists m_lists;
    std::size_t m_seen = 0;  // document changes followed
    std::optional<crdt::ObjId> m_messages_map;
    std::unordered_map<crdt::ObjId, std::string> m_channel_of_list;
    std::vector<std::string> m_channel_ids;  // by channel number
    std::unordered_map<std::string, std::uint32_t> m_channel_numbers;
};

}  // namespace chat
